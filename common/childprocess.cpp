/*
 * Runs programs with the current user's rights through QProcess. An instance owns one QProcess
 * started without waiting: its errors are logged and its end becomes processFinished(), true only
 * for exit code 0 with a normal exit. runAndWait() instead uses a local QProcess and blocks until
 * the program ends or the time runs out.
 */
#include "childprocess.h"

#include <QDebug>

namespace {
const int kDestructionWaitMs = 10000;
}

ChildProcess::ChildProcess(QObject *parent)
    : QObject(parent)
    , m_process(new QProcess(this))
{
    setObjectName(QStringLiteral("ChildProcess"));
    connect(m_process, &QProcess::errorOccurred, this, &ChildProcess::onErrorOccurred);
    // qOverload selects the finished signal that carries both the exit code and the exit status.
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &ChildProcess::onFinished);
}

ChildProcess::~ChildProcess()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // The owner is going away: nobody is left to hear how the process ended.
    m_process->disconnect(this);
    if (!m_process->waitForFinished(kDestructionWaitMs)) {
        m_process->kill();
        // After the kill the wait uses QProcess's default limit.
        m_process->waitForFinished();
    }
}

void ChildProcess::start(const QString &program, const QStringList &arguments)
{
    // An instance holds one process: a running one is killed and waited for, because QProcess
    // cannot start again while it still runs.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished();
    }
    m_process->start(program, arguments, QIODevice::ReadWrite);
}

QStringList ChildProcess::runAndWait(const QString &program, const QStringList &arguments, bool readOutput, int timeoutMs)
{
    QProcess process;
    // Unread output goes to the null device, so a program that prints a lot cannot block on a full
    // pipe.
    if (!readOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    // The limit applies twice: up to timeoutMs to start and up to timeoutMs more to finish, so the
    // 30000 default can block for about a minute.
    if (!process.waitForStarted(timeoutMs)) {
        qWarning().noquote() << QStringLiteral("ChildProcess: Error occured: ") + errorText(process.error());
        return {};
    }

    const bool finished = process.waitForFinished(timeoutMs);
    // Output is read before any kill, so lines printed before the time ran out are kept.
    const QByteArray output = readOutput ? process.readAllStandardOutput() : QByteArray();
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    if (!readOutput)
        return {};
    // Example: output "a\n\nb\n" becomes {"a", "", "b", ""}, a trailing empty entry included.
    return QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
}

void ChildProcess::onErrorOccurred(QProcess::ProcessError error)
{
    qWarning().noquote() << objectName() + QStringLiteral(": Error occured: ") + errorText(error);
}

void ChildProcess::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A crash or a nonzero exit code both report false.
    emit processFinished(exitCode == 0 && exitStatus == QProcess::NormalExit);
}

QString ChildProcess::errorText(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        return QStringLiteral("failed to start");
    case QProcess::Crashed:
        return QStringLiteral("crashed");
    case QProcess::Timedout:
        return QStringLiteral("timed out");
    case QProcess::ReadError:
        return QStringLiteral("read error");
    case QProcess::WriteError:
        return QStringLiteral("write error");
    case QProcess::UnknownError:
        // UnknownError falls through to the generic text below, as does any value not listed.
        break;
    }
    return QStringLiteral("unknown error");
}
