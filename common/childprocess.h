#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

// Runs a program with the rights of the current user, without the privileged
// service: either owned and asynchronous, with its end reported by
// processFinished(), or synchronously through runAndWait().
class ChildProcess : public QObject
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject *parent = nullptr);
    // Gives a running process up to 10 seconds to end before it is killed.
    ~ChildProcess() override;

    // Kills a process that still runs, then starts the program without waiting.
    void start(const QString &program, const QStringList &arguments);

    // Runs the program and waits up to timeoutMs for it to end. With readOutput
    // the standard output split at line feeds (empty lines kept, also what was
    // printed before the time ran out); otherwise an empty list. A program that
    // outlives the limit is killed.
    static QStringList runAndWait(const QString &program, const QStringList &arguments, bool readOutput,
                                  int timeoutMs = 30000);

signals:
    void processFinished(bool success);

private slots:
    void onErrorOccurred(QProcess::ProcessError error);
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    static QString errorText(QProcess::ProcessError error);

    QProcess *m_process;
};
