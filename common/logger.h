#pragma once

#include <QFile>
#include <QObject>
#include <QString>

// Process-wide log: every message written through qDebug/qInfo/qWarning/
// qCritical/qFatal ends up as one time-stamped line in a file per run (the dns
// tool appends to one file instead). Created on first use and kept until exit.
class Logger : public QObject
{
    Q_OBJECT

public:
    // Constructs the logger on the first call; every call (re)tries init(), so a
    // log folder that could not be made is tried again later.
    static Logger *instance();

    // Prepares the log folder and file and takes over the message output.
    bool init();

    // Writes "objectName: message" at info level.
    static void log(const QString &objectName, const QString &message);
    // Writes "========== TITLE ==========" so that important events stand out.
    static void logHeader(const QString &objectName, const QString &title);

    // Full path of the current log file, or an empty text when there is none.
    QString logFilePath() const;

    Q_INVOKABLE void qmlLog(const QString &objectName, const QString &message);
    Q_INVOKABLE void openLogFolder();

private:
    Logger();

    QString logFolderPath() const;
    void removeOldLogFiles(const QString &folderPath) const;
    QString newFileName() const;

    // The dns tool runs as an administrator and keeps its log in a folder where
    // every user may create files. So the log file is opened only when it is a
    // plain file of the running user's own (not a link, not shared by a second
    // name), and rotation only counts and removes such files.
    bool openLogFile(const QString &path);
    static bool isOwnLogFile(const QString &path);

    const int m_maximumFiles = 10;
    QFile m_logFile;
    QString m_fileName;
    const QString m_messageTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const QString m_folderName;
    const QString m_extension = QStringLiteral("log");
    QString m_folderPath;
    const QString m_fileNameTimeFormat = QStringLiteral("yyyy-MM-dd_hh-mm-ss");
    bool m_initialised = false;
    const QString m_baseFolder;
};
