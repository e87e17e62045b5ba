#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

// The local TLS tunnel of the Stealth protocol: stunnel, run as an ordinary
// child process with the user's rights, accepts plain TCP on 127.0.0.1:1194 and
// carries it over TLS to port 443 of the VPN server. openvpn is pointed at the
// local end once stunnel has loaded its configuration (started(true)).
// finished() tells of a stunnel that ended (or could not be run) without
// having been stopped: whatever openvpn was to reach through it is gone.
class Stunnel : public QObject
{
    Q_OBJECT

public:
    // Why the last start() returned false.
    enum class StartFailure { None, LocalPortInUse, ConfigNotWritten };

    explicit Stunnel(QObject *parent = nullptr);
    ~Stunnel() override;

    // Ends a previous stunnel, makes sure the local port is free, writes the
    // configuration for the host and asks for the process to start. Readiness
    // comes later, through started(true).
    bool start(const QString &host);
    // Ends stunnel and waits for it.
    void stop();
    StartFailure startFailure() const { return m_startFailure; }

    // Writes the configuration for the host to configFilePath().
    bool writeConfig(const QString &host);

    static QString configFilePath();
    static QString executablePath();

    static constexpr quint16 localPort = 1194;

signals:
    void started(bool success);
    void finished();

public slots:
    void onReadyRead();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onErrorOccurred(QProcess::ProcessError error);

private:
    bool isLocalPortFree() const;
    // Global options this platform's stunnel needs in front of the service section.
    static QString advancedOptions();
    // Puts a new file with the contents at path, readable by this user only.
    // It is never written through a link or into a file someone else left:
    // only this user's own regular file is taken away first.
    static bool replaceConfigFile(const QString &path, const QByteArray &contents);

    QProcess *m_process;
    StartFailure m_startFailure = StartFailure::None;
    // Set while stop() ends the process, whose end is then no news.
    bool m_stopping = false;
};
