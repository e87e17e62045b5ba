#include "logger.h"

#include "utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#ifndef CORVALE_DNS_TOOL
#include <QDesktopServices>
#endif

namespace {

QTextStream logStream;
// Qt's own worker threads (network, QML loaders) may log too; the stream is not
// safe to share between threads without this.
QMutex logStreamMutex;

const QString kClipboardNoise = QStringLiteral("Retrying to obtain clipboard.");

void writeMessageToLogFile(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString simplified = message.simplified();
    if (simplified.isEmpty())
        return;
    // The X11 clipboard repeats this line many times a second while another
    // program holds the clipboard; it would drown everything else.
    if (message.contains(kClipboardNoise))
        return;

    const QString line = qFormatLogMessage(type, context, simplified);
    QMutexLocker locker(&logStreamMutex);
    logStream << line << Qt::endl;
}

QString logBaseFolder()
{
#ifdef CORVALE_DNS_TOOL
    return Utils::sharedDataPath();
#else
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#endif
}

QString logFolderName()
{
#ifdef CORVALE_DNS_TOOL
    return QStringLiteral("./");
#else
    return QStringLiteral("logs");
#endif
}

} // namespace

Logger::Logger()
    : m_folderName(logFolderName())
    , m_baseFolder(logBaseFolder())
{
    setObjectName(QStringLiteral("Logger"));
}

Logger *Logger::instance()
{
    // Never deleted: messages may be written until the very end of the process.
    static Logger *logger = new Logger();
    logger->init();
    return logger;
}

bool Logger::init()
{
    if (m_initialised)
        return true;

    QDir folder(m_baseFolder);
    if (m_baseFolder.isEmpty() || !folder.mkpath(m_folderName)) {
        qWarning().noquote() << objectName() + QStringLiteral(": Log folder does not exists or cannot be created: ")
                + m_baseFolder + QStringLiteral(", ") + m_folderName;
        return false;
    }
    if (!folder.cd(m_folderName)) {
        qWarning().noquote() << objectName() + QStringLiteral(": Cannot change path to log folder: ") + m_baseFolder
                + QStringLiteral(", ") + m_folderName;
        return false;
    }

    removeOldLogFiles(folder.absolutePath());

    m_fileName = newFileName();
    qSetMessagePattern(QStringLiteral("%{time %1}\t%{type}%2%{message}").arg(m_messageTimeFormat, QStringLiteral("\t")));

    if (!openLogFile(folder.absoluteFilePath(m_fileName)))
        return false;

    {
        QMutexLocker locker(&logStreamMutex);
        logStream.setDevice(&m_logFile);
    }
    qInstallMessageHandler(writeMessageToLogFile);
    m_folderPath = folder.absolutePath();
    m_initialised = true;
    return true;
}

// Keeps the newest log files, the one about to be created included, up to the
// maximum. Only names whose whole suffix is the log extension count, so files
// like "notes.txt" or "a.b.log" are left alone; so are links and files of other
// users, which anyone may put into the dns tool's shared folder.
void Logger::removeOldLogFiles(const QString &folderPath) const
{
    const QFileInfoList files =
        QDir(folderPath).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Time);
    int counter = 0;
    for (const QFileInfo &file : files) {
        if (file.completeSuffix() != m_extension || !isOwnLogFile(file.absoluteFilePath()))
            continue;
        ++counter;
        if (counter >= m_maximumFiles)
            QFile::remove(file.absoluteFilePath());
    }
}

QString Logger::newFileName() const
{
#ifdef CORVALE_DNS_TOOL
    const QString stem = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
    return QStringLiteral("%1.%2").arg(stem, m_extension);
#else
    const QString stamp = QDateTime::currentDateTime().toString(m_fileNameTimeFormat);
    return QStringLiteral("%1-app.%2").arg(stamp, m_extension);
#endif
}

void Logger::log(const QString &objectName, const QString &message)
{
    qInfo().noquote() << objectName + QStringLiteral(": ") + message;
}

void Logger::logHeader(const QString &objectName, const QString &title)
{
    log(objectName, QStringLiteral("========== %1 ==========").arg(title.toUpper()));
}

QString Logger::logFolderPath() const
{
    QDir folder(m_baseFolder);
    if (m_baseFolder.isEmpty() || !folder.cd(m_folderName)) {
        qWarning().noquote() << objectName() + QStringLiteral(": Log folder doesn't exist or cannot be accessed: ")
                + m_baseFolder;
        return QString();
    }
    return folder.absolutePath();
}

QString Logger::logFilePath() const
{
    const QString folder = logFolderPath();
    if (folder.isEmpty() || m_fileName.isEmpty())
        return QString();
    return QDir(folder).absoluteFilePath(m_fileName);
}

void Logger::qmlLog(const QString &objectName, const QString &message)
{
    log(objectName, message);
}

void Logger::openLogFolder()
{
    bool opened = false;
#ifndef CORVALE_DNS_TOOL
    // Without a log folder there is nothing to show; an empty URL must not reach
    // the desktop's URL handler.
    if (!m_folderPath.isEmpty())
        opened = QDesktopServices::openUrl(QUrl::fromLocalFile(m_folderPath));
#endif
    if (!opened)
        qWarning().noquote() << objectName() + QStringLiteral(": Can't open openUrl ") + m_folderPath;
}
