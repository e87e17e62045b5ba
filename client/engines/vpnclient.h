#pragma once

#include "account.h"
#include "connectionparameters.h"
#include "connectionstate.h"
#include "connectionstatistics.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryFile;
class ServiceProcess;

// Base of the VPN engines. An engine turns one connection request into a
// running tunnel program, started with administrator rights by the service,
// and reports what the program does through its signals. It changes its state
// only through setState().
class VpnClient : public QObject
{
    Q_OBJECT

public:
    explicit VpnClient(QObject *parent = nullptr);
    ~VpnClient() override;

    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual void setConnectionParameters(const ConnectionParameters &parameters);
    virtual bool supportsKillSwitch() const;
    // Base name of the engine's program; its service reports carry this name.
    virtual QString processName() const = 0;
    virtual QString configTemplatePath() const = 0;
    virtual void fillConfigTemplate(QString &text);
    // Writes the configuration file from the template into a temporary file
    // that lives as long as the engine holds it.
    virtual bool prepareConfig();
    virtual QString configFilePath() const;
    virtual QString executablePath() const = 0;

    ConnectionState::Id state() const { return m_state; }
    ConnectionParameters connectionParameters() const { return m_parameters; }
    ConnectionStatistics statistics() const { return m_statistics; }

    // The subscriber's account, shared by every engine of the process.
    static Account account();
    static void setAccount(const Account &account);

    // The engine program's log: the application log of this run with "-vpn"
    // in place of "-app" in its file name.
    static QString engineLogFilePath();
    // Puts the lines, each ended by CR LF, in place of "<ADDITIONAL_DATA>".
    static void insertAdditionalData(const QStringList &lines, QString &text);

signals:
    void connectionStateChanged(ConnectionState::Id connectionStateId, QString additionalData, bool critical,
                                QString errorDescription);
    void byteCountChanged(qulonglong receive, qulonglong send);
    void assignedInternalIp(QString ip);
    void dnsServerAddressesPushed(QString dnsServerIpv4Address, QString dnsServerIpv6Address);

protected:
    void setState(ConnectionState::Id state, const QString &text = QString(), bool critical = false);
    void setStatistics(const ConnectionStatistics &statistics);
    // Whether a program with the file name of executablePath() runs on the
    // machine. Blocks while the process list is read.
    bool isProcessRunning() const;
    // Switches IPv6 on or off for the coming session, as the parameters say,
    // through the network tool. The result is not awaited.
    void applyIpv6Mode();
    // Removes the configuration file from disk.
    void releaseConfigFile();

private:
    ConnectionParameters m_parameters;
    ConnectionStatistics m_statistics;
    std::unique_ptr<QTemporaryFile> m_configFile;
    ConnectionState::Id m_state = ConnectionState::Disconnected;
    ServiceProcess *m_ipv6Process;
};
