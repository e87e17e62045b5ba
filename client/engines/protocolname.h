#pragma once

#include <QString>

// The protocol numbers stored in the settings.
namespace Protocol {
enum Id { OpenVpnUdp = 0, OpenVpnTcp = 1, Stealth = 2, WireGuard = 3 };
}

// The protocol's display name; empty for an unknown number.
QString protocolName(int protocol, bool lowerCase = false);
