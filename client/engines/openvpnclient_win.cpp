#include "openvpnclient.h"

// The tunnel adapter registers its DNS servers and renews its lease, and DNS
// queries over the other adapters are blocked while the tunnel is up.
QStringList OpenVpnClient::platformOptionLines()
{
    return {QStringLiteral("register-dns"), QStringLiteral("dhcp-renew"), QStringLiteral("block-outside-dns")};
}
