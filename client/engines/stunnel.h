#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// The local TLS tunnel of the Stealth protocol: stunnel, run as an ordinary
// child process with the user's rights, accepts plain TCP on 127.0.0.1:1194 and
// carries it over TLS to port 443 of the VPN server. openvpn is pointed at the
// local end once stunnel has loaded its configuration (started(true)).
class Stunnel : public QObject
{
    Q_OBJECT

public:
    explicit Stunnel(QObject *parent = nullptr);
    ~Stunnel() override;

    // Ends a previous stunnel, writes the configuration for the host and asks
    // for the process to start. Readiness comes later, through started(true).
    bool start(const QString &host);
    // Ends stunnel and waits for it.
    void stop();

    // Writes the configuration for the host to configFilePath().
    bool writeConfig(const QString &host);

    static QString configFilePath();
    static QString executablePath();

signals:
    void started(bool success);
    void finished();

public slots:
    void onReadyRead();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    // Global options this platform's stunnel needs in front of the service section.
    static QString advancedOptions();

    QProcess *m_process;
};
