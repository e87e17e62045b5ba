/*
 * Runs the real bastion executable for tests from a private temporary folder. The constructor
 * creates the folder through the QTemporaryDir member and copies the built executable into it with
 * execute permission. Tests then add scripts and links with addProgram and addLink. start launches
 * the copy with a log file inside the folder, then polls the loopback command port until a
 * connection succeeds, the process ends or the deadline passes. Failures are recorded in m_error,
 * and m_valid makes start refuse to run after a failed setup; stop and the destructor end the
 * process with SIGTERM and then, if needed, SIGKILL.
 */
#include "bastionprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The executable's name both in the build folder and in the temporary copy.
const QString bastionName = QStringLiteral("bastion");

// Creates every missing folder above path; this also succeeds when the folders already exist.
bool makeParentFolder(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

} // namespace

// Resolves ../bin relative to the folder that holds the running test executable.
BastionProcess::BastionProcess()
    : BastionProcess(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin")))
{
}

BastionProcess::BastionProcess(const QString &builtProgramFolder)
{
    // Merged channels make output() hold standard output and standard error interleaved in one
    // stream.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The working directory is set before the validity check, so the service always runs with the
    // temporary folder as its current folder.
    m_process.setWorkingDirectory(m_folder.path());
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("cannot make a temporary program folder: ") + m_folder.errorString();
        return;
    }
    m_valid = copyBastion(builtProgramFolder);
}

BastionProcess::~BastionProcess()
{
    stop();
}

bool BastionProcess::copyBastion(const QString &builtProgramFolder)
{
    const QString source = QDir(builtProgramFolder).absoluteFilePath(bastionName);
    const QString target = filePath(bastionName);
    // QFile::copy does not overwrite an existing file; the folder is fresh, so the target does not
    // exist yet.
    if (!QFile::copy(source, target)) {
        m_error = QStringLiteral("cannot copy %1 into %2").arg(source, folder());
        return false;
    }
    // Adds execute permission for owner, group and others on top of whatever permissions the copy
    // has, so QProcess can run it.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return true;
}

QString BastionProcess::log() const
{
    QFile file(logFilePath());
    // Before bastion has written its log, the file is missing and an empty string is returned.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool BastionProcess::addProgram(const QString &relativePath, const QByteArray &scriptText)
{
    const QString path = filePath(relativePath);
    QFile file(path);
    if (!makeParentFolder(path) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write ") + path;
        return false;
    }
    // A shebang line is prepended only when the script's first bytes are not already "#!".
    if (!scriptText.startsWith("#!"))
        file.write("#!/bin/sh\n");
    file.write(scriptText);
    file.close();
    // Sets rwxr-xr-x once the file is closed; the result reports only whether the permissions were
    // set.
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

bool BastionProcess::addLink(const QString &relativePath, const QString &target)
{
    const QString path = filePath(relativePath);
    // QFile::link takes the existing target first and the new link's path second.
    if (!makeParentFolder(path) || !QFile::link(target, path)) {
        m_error = QStringLiteral("cannot link %1 to %2").arg(path, target);
        return false;
    }
    return true;
}

bool BastionProcess::start(const QStringList &extraArguments, int timeoutMs)
{
    if (!m_valid)
        return false;
    QStringList arguments = extraArguments;
    // Any argument starting with --logfile, whether "--logfile=x" or a separate value form,
    // suppresses the default log file argument.
    const bool namesLogFile = std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
        return argument.startsWith(QLatin1String("--logfile"));
    });
    if (!namesLogFile)
        arguments.prepend(QStringLiteral("--logfile=") + logFilePath());
    m_process.start(filePath(bastionName), arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("bastion did not start: ") + m_process.errorString();
        return false;
    }
    // The deadline starts only after the process has started, so the whole call can take up to
    // about twice timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    // Each round tries one connection, then waits up to 50 ms for the process to exit; that wait
    // also paces the polling.
    while (!deadline.hasExpired()) {
        if (portAcceptsConnections())
            return true;
        // Also collects the exit status when it ended before listening.
        if (m_process.waitForFinished(50)) {
            m_error = QStringLiteral("bastion ended with status %1 before listening").arg(m_process.exitCode());
            return false;
        }
    }
    m_error = QStringLiteral("bastion did not listen on port %1 in time").arg(commandPort);
    return false;
}

bool BastionProcess::portAcceptsConnections()
{
    // Each probe opens a fresh blocking socket and closes it at once, so the service sees a
    // connection that ends immediately. SOCK_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(commandPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool BastionProcess::waitForFinished(int timeoutMs)
{
    // A process that has already ended counts as finished.
    if (m_process.state() == QProcess::NotRunning)
        return true;
    return m_process.waitForFinished(timeoutMs);
}

void BastionProcess::requestStop()
{
    if (m_process.state() != QProcess::NotRunning)
        m_process.terminate();
}

bool BastionProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    if (m_process.waitForFinished(timeoutMs))
        return true;
    // Reached only when SIGTERM did not end the process in time. The second wait reaps it, and
    // false reports that SIGTERM alone was not enough.
    m_process.kill();
    m_process.waitForFinished(timeoutMs);
    return false;
}

QByteArray BastionProcess::output()
{
    // readAll drains the QProcess buffer, so each call appends to m_output to keep everything seen
    // so far.
    m_output += m_process.readAll();
    return m_output;
}
