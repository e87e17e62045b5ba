/*
 * Holds one account record from the backend and builds a WireGuard client configuration from it.
 * The constructor always replaces the peer key it is given with the key built into the client, so
 * every peer key comes from the build. wireGuardConfig returns an empty string unless all of these
 * hold: the account is valid, all WireGuard fields are set, the DNS server and endpoint are given,
 * and no value spans lines.
 */
#include "account.h"

#include <QStringList>

#include <algorithm>

namespace {

// Compared exactly, case included: "disabled" does not disable an account.
const QString disabledStatus = QStringLiteral("Disabled");

// A value that spans lines would add lines of its own to the configuration.
bool isSingleLine(const QString &value)
{
    return std::none_of(value.cbegin(), value.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

Account::Account(quint64 id, const QString &username, const QString &status,
                 const QString &updated, const QString &created, const QString &wgIp,
                 const QString &wgPrivateKey, const QString &wgPublicKey)
    : id(id)
    , username(username)
    , status(status)
    , updated(updated)
    , created(created)
    , wgIp(wgIp)
    , wgPrivateKey(wgPrivateKey)
    , wgPeerPublicKey(wgPublicKey)
{
    // The wgPublicKey argument is stored first and then overwritten here, so a backend key never
    // survives construction.
    wgPeerPublicKey = builtInServerPublicKey();
}

QString Account::builtInServerPublicKey()
{
    return QStringLiteral(CORVALE_WG_SERVER_PUBLIC_KEY);
}

bool Account::isValid() const
{
    // A default-constructed account has id 0 and so is never valid.
    return id != 0 && status != disabledStatus;
}

bool Account::hasWireGuardData() const
{
    return !wgIp.isEmpty() && !wgPrivateKey.isEmpty() && !wgPeerPublicKey.isEmpty();
}

QString Account::wireGuardConfig(const QString &dnsServer, const QString &endpointIp) const
{
    if (!isValid() || !hasWireGuardData() || dnsServer.isEmpty() || endpointIp.isEmpty())
        return QString();
    const QStringList values{wgPrivateKey, wgIp, wgPeerPublicKey, dnsServer, endpointIp};
    // A value holding a newline, a carriage return, a tab or any other control character gives an
    // empty configuration.
    if (!std::all_of(values.cbegin(), values.cend(), isSingleLine))
        return QString();

    // The empty entries end each section with a blank line, and the last one makes the joined text
    // end in a newline. AllowedIPs covers every IPv4 and IPv6 address, so all traffic goes through
    // the tunnel.
    const QStringList lines{
        QStringLiteral("[Interface]"),
        QStringLiteral("PrivateKey = %1").arg(wgPrivateKey),
        QStringLiteral("Address = %1/32").arg(wgIp),
        QStringLiteral("DNS = %1").arg(dnsServer),
        QString(),
        QStringLiteral("[Peer]"),
        QStringLiteral("PublicKey = %1").arg(wgPeerPublicKey),
        QStringLiteral("AllowedIPs = 0.0.0.0/0, ::/0"),
        QStringLiteral("Endpoint = %1:55888").arg(endpointIp),
        QString(),
    };
    return lines.join(QLatin1Char('\n'));
}
