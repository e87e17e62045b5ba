/*
 * Maps a stored protocol number to its display name.
 */
#include "protocolname.h"

QString protocolName(int protocol, bool lowerCase)
{
    QString name;
    switch (protocol) {
    case Protocol::OpenVpnUdp:
        name = QStringLiteral("OpenVPN (UDP)");
        break;
    case Protocol::OpenVpnTcp:
        name = QStringLiteral("OpenVPN (TCP)");
        break;
    case Protocol::Stealth:
        name = QStringLiteral("Stealth");
        break;
    case Protocol::WireGuard:
        name = QStringLiteral("WireGuard");
        break;
    default:
        break;
    }
    // For example, OpenVpnUdp with lowerCase gives "openvpn (udp)"; an unknown number stays empty
    // either way.
    return lowerCase ? name.toLower() : name;
}
