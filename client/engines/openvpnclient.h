#pragma once

#include "vpnclient.h"

#include <QString>
#include <QStringList>

class QTimer;
class Stunnel;
class TcpServer;
class VpnProcess;

// The engine of OpenVPN over UDP, over TCP and of Stealth (OpenVPN carried by a
// local stunnel). openvpn is started through the service and connects back to
// the engine's management listener, where the engine answers its credential
// queries and follows its state until the tunnel is up. It is stopped with
// "signal SIGTERM" on that channel, or killed by the service when the channel
// is gone.
class OpenVpnClient : public VpnClient
{
    Q_OBJECT

public:
    explicit OpenVpnClient(QObject *parent = nullptr);
    // Stops a running openvpn, or one whose start still waits to reach the
    // service; a finished report that comes afterwards changes nothing.
    ~OpenVpnClient() override;

    bool start() override;
    bool stop() override;
    QString processName() const override;
    QString configTemplatePath() const override;
    void fillConfigTemplate(QString &text) override;
    QString executablePath() const override;

    // Writes the configuration and hands openvpn to the service.
    void launchOpenVpn();

    // The password as it goes between the double quotes of the management
    // interface's password command.
    static QString escapedPassword(const QString &password);

public slots:
    void onOpenVpnProcessFinished(int exitCode);
    void onOpenVpnProcessStarted();
    void onReadyReadDataFromManagementInterface();
    void onStunnelStarted(bool success);
    void onStunnelFinished();
    void openVpnStateSigTermHandlerTimerEvent();

protected:
    // The management port is fixed in the product; tests move it to a free one.
    void setManagementPort(quint16 port) { m_managementPort = port; }

private:
    void handleManagementLine(const QString &line);
    void answerGreeting();
    void sendUserName();
    void sendPassword();
    // After a stop request openvpn gets no credentials: no tunnel may come up.
    bool withholdsCredentials() const;
    void reportLoginFailure();
    bool parsePushReply(const QString &line);
    bool parseAssignIp(const QString &line);
    bool handleStateLine(const QString &line);
    void updateCounters(const QString &line);

    // Ends the running openvpn (and stunnel), the part of a stop that the
    // destructor shares.
    void endSession();
    // Asks openvpn to end, or has the service kill it, when it may run.
    void endOpenVpn();
    // Closes the management port when no openvpn is on it, so that an openvpn
    // started after the stop finds no listener.
    void closeIdleManagementChannel();
    TcpServer *createManagementChannel();
    void failStealthStart(const QString &text);
    QString stunnelStartFailureText() const;
    void prepareEngineLog() const;
    QStringList commandLine() const;
    QStringList optionLines() const;
    void switchOffAutoReconnect();
    void logManagement(const QString &text) const;

    static bool pushedDnsServers(const QStringList &options, QString &ipv4, QString &ipv6);
    static bool isUsableServer(const QString &server);
    // Option lines that only this platform's openvpn understands.
    static QStringList platformOptionLines();

    quint16 m_managementPort = 61973;
    VpnProcess *m_process;
    QTimer *m_terminationTimer;
    QString m_errorText;
    QString m_assignedAddress;
    Stunnel *m_stunnel;
    TcpServer *m_managementChannel;
    // The start of a line whose end has not arrived yet.
    QString m_partialLine;
    bool m_destroying = false;
    bool m_stopRequested = false;
    // stunnel runs for this session and openvpn waits for it to be ready.
    bool m_awaitingStunnel = false;
    // Inside onReadyReadDataFromManagementInterface(): the channel must outlive it.
    bool m_readingManagement = false;
};
