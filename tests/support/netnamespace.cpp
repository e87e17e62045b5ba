/*
 * Creates named Linux network namespaces for tests through the ip program and moves the calling
 * thread into and out of them. The constructor adds a namespace under a name unique to the
 * process, then brings up its loopback interface through exec. enter switches the thread with
 * setns and keeps a descriptor for the thread's previous namespace, which leave uses to switch
 * back. The destructor leaves, kills processes still inside and deletes the namespace. Every
 * external command goes through run, which treats only a normal exit with status 0 as success.
 */
#include "netnamespace.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Shared by all threads; fetchAndAddOrdered gives each namespace made by this process a distinct
// number.
QAtomicInt namespaceCounter;

QString uniqueName(const QString &prefix)
{
    return QStringLiteral("%1-%2-%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(namespaceCounter.fetchAndAddOrdered(1));
}

} // namespace

NetNamespace::NetNamespace(const QString &prefix)
    : m_name(uniqueName(prefix))
{
    QString output;
    // On this failure m_valid stays false, so enter refuses to run.
    if (!run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), m_name}, &output)) {
        m_error = QStringLiteral("ip netns add failed: ") + output;
        return;
    }
    // m_valid is set before the loopback step and cleared again if that step fails. The namespace
    // still exists in that case, and the destructor deletes it.
    m_valid = true;
    if (!exec({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}, &output)) {
        m_error = QStringLiteral("cannot bring loopback up: ") + output;
        m_valid = false;
    }
}

NetNamespace::~NetNamespace()
{
    // Leaving first returns the thread to its previous namespace before the namespace is deleted.
    leave();
    killRemainingProcesses();
    run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), m_name});
}

QString NetNamespace::unavailableReason()
{
    if (geteuid() != 0)
        return QStringLiteral("not running as root");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()
        && !QFile::exists(QStringLiteral("/usr/sbin/ip")) && !QFile::exists(QStringLiteral("/sbin/ip")))
        return QStringLiteral("the ip program (iproute2) is missing");
    // Creates and destroys a real namespace as the final check; its error text becomes the reason.
    NetNamespace probe(QStringLiteral("cvprobe"));
    if (!probe.isValid())
        return probe.errorString();
    return QString();
}

bool NetNamespace::enter()
{
    // A second enter while already inside is refused, because it would overwrite the saved
    // descriptor.
    if (!m_valid || m_savedFd >= 0)
        return false;
    // setns changes only the calling thread, so that thread's own namespace is the one saved.
    const int saved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + m_name).constData(), O_RDONLY | O_CLOEXEC);
    // On any failure, whichever descriptors were opened are closed and nothing is saved.
    if (saved < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        m_error = QStringLiteral("cannot enter namespace %1").arg(m_name);
        if (saved >= 0)
            ::close(saved);
        if (target >= 0)
            ::close(target);
        return false;
    }
    ::close(target);
    m_savedFd = saved;
    return true;
}

bool NetNamespace::leave()
{
    if (m_savedFd < 0)
        return false;
    // The descriptor is closed and reset even when setns fails, so a later leave returns false.
    const bool ok = ::setns(m_savedFd, CLONE_NEWNET) == 0;
    ::close(m_savedFd);
    m_savedFd = -1;
    return ok;
}

bool NetNamespace::exec(const QStringList &command, QString *output, int timeoutMs) const
{
    QStringList full{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), m_name};
    full += command;
    return run(full, output, timeoutMs);
}

bool NetNamespace::run(const QStringList &command, QString *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The first element is the program and the rest are its arguments, so command must not be
    // empty.
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(timeoutMs)) {
        if (output)
            *output = process.errorString();
        return false;
    }
    // After a timeout the process is killed and briefly reaped; its crash exit status then makes
    // run return false.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void NetNamespace::killRemainingProcesses() const
{
    QString pids;
    // The ip output lists one process id per line; blank lines are skipped.
    run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("pids"), m_name}, &pids);
    const QStringList list = pids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &pid : list) {
        bool ok = false;
        const int value = pid.trimmed().toInt(&ok);
        // Only positive ids other than the test's own process get SIGKILL.
        if (ok && value > 0 && value != getpid())
            ::kill(value, SIGKILL);
    }
}
