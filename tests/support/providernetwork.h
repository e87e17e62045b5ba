#pragma once

#include <QHash>
#include <QString>

// A VPN provider for end-to-end tests, made next to a client namespace that the
// test has already made (and usually entered): a namespace of its own joined to
// the client by a veth pair (provider 198.18.0.1/24, client 198.18.0.2/24, the
// client's default route through the provider), running an openvpn server for
// UDP and one for TCP and a stunnel server on port 443 in front of the TCP one.
// The servers use the development CA, tls-crypt key and server certificate, so
// the client's built-in configuration templates connect to them, and accept one
// subscriber: userName() with password().
//
// The destructor stops everything up() started and removes the namespace and
// its files, also when the test failed. The work is done by tests/e2e/provider.sh,
// which can also be run by hand.
class ProviderNetwork
{
public:
    explicit ProviderNetwork(const QString &clientNamespace);
    ~ProviderNetwork();

    ProviderNetwork(const ProviderNetwork &) = delete;
    ProviderNetwork &operator=(const ProviderNetwork &) = delete;

    // Starts the provider and waits until all three servers listen. Leftovers
    // of earlier runs whose test process has ended are removed first.
    bool up();
    // Stops the servers and removes the namespace and its files; safe to repeat.
    void down();

    bool isUp() const { return m_up; }
    // Why up() failed, with the servers' logs when they got that far.
    QString errorString() const { return m_error; }
    // The server logs (openvpn UDP, openvpn TCP, stunnel) as one text, for
    // failure messages.
    QString serverLogs() const;

    QString clientNamespace() const { return m_clientNamespace; }
    QString namespaceName() const;

    QString address() const { return value(QStringLiteral("provider_address")); }
    // Reached through the client's default route rather than the shared link,
    // as a real server is: what a route pushed into the tunnel can capture.
    QString routedAddress() const { return value(QStringLiteral("routed_address")); }
    QString clientAddress() const { return value(QStringLiteral("client_address")); }
    quint16 udpPort() const { return port(QStringLiteral("udp_port")); }
    quint16 tcpPort() const { return port(QStringLiteral("tcp_port")); }
    quint16 stealthPort() const { return port(QStringLiteral("stealth_port")); }

    QString userName() const { return value(QStringLiteral("user")); }
    QString password() const { return value(QStringLiteral("password")); }

    // The server's own address inside the tunnel (pingable once connected),
    // which it also pushes as the DNS server ("dhcp-option DNS"). Protocol as
    // the client numbers them: 0 UDP, 1 TCP, 2 Stealth (which ends at the TCP
    // server).
    QString tunnelServerAddress(int protocol) const;
    QString tunnelServerAddressV6(int protocol) const;

    static QString scriptPath();

private:
    bool runScript(const QStringList &arguments, QString *output, QString *errors) const;
    void parseDescription(const QString &output);
    QString value(const QString &key) const { return m_values.value(key); }
    quint16 port(const QString &key) const { return static_cast<quint16>(value(key).toUShort()); }

    QString m_clientNamespace;
    QHash<QString, QString> m_values;
    QString m_error;
    bool m_up = false;
    bool m_started = false;
};
