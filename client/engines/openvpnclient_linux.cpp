#include "openvpnclient.h"

// openvpn refuses the adapter DNS options of the Windows build ("register-dns",
// "dhcp-renew", "block-outside-dns") and ends before it reaches the management
// interface; the dns tool puts the DNS servers in place here.
QStringList OpenVpnClient::platformOptionLines()
{
    return {};
}
