#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The real bastion service, run from a program folder of its own. The folder
// is a temporary copy of the built bastion; the caller adds the programs the
// test needs (scripts, links to system programs) before start(). start() runs
// the service from the calling thread, so it lives in whatever network
// namespace that thread has entered, and waits until its command port accepts
// connections. The service logs to bastion.log inside the folder.
class BastionProcess
{
public:
    // Takes bastion from the build's program folder: <build>/bin beside the
    // <build>/tests folder the test executables are built into.
    BastionProcess();
    explicit BastionProcess(const QString &builtProgramFolder);
    ~BastionProcess();

    BastionProcess(const BastionProcess &) = delete;
    BastionProcess &operator=(const BastionProcess &) = delete;

    static constexpr quint16 commandPort = 6457;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }

    QString folder() const { return m_folder.path(); }
    QString filePath(const QString &relativePath) const { return m_folder.filePath(relativePath); }
    QString logFilePath() const { return filePath(QStringLiteral("bastion.log")); }
    QString log() const;

    // Writes an executable script at relativePath (folders are created); a
    // script without "#!" is run by /bin/sh.
    bool addProgram(const QString &relativePath, const QByteArray &scriptText);
    // Makes relativePath a symbolic link to target, e.g. "openvpn/bin/openvpn" -> /usr/sbin/openvpn.
    bool addLink(const QString &relativePath, const QString &target);

    // Starts bastion with --logfile=<folder>/bastion.log (unless the extra
    // arguments name a log file) and the extra arguments, and waits (bounded) until 127.0.0.1:6457 accepts a TCP
    // connection. False when it did not get there, e.g. because it ended:
    // exitCode() then tells how.
    bool start(const QStringList &extraArguments = {}, int timeoutMs = 15000);
    // Sends SIGTERM and returns at once (the caller keeps its event loop
    // running, e.g. for its own connections to the service).
    void requestStop();
    // SIGTERM, a bounded wait, then SIGKILL. True when it ended on SIGTERM.
    bool stop(int timeoutMs = 15000);
    bool waitForFinished(int timeoutMs = 15000);

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    // Everything bastion wrote to standard output and standard error so far.
    QByteArray output();

private:
    bool copyBastion(const QString &builtProgramFolder);
    static bool portAcceptsConnections();

    QTemporaryDir m_folder;
    QProcess m_process;
    QByteArray m_output;
    QString m_error;
    bool m_valid = false;
};
