#include "openvpnnetworkinterfaces.h"

#include "childprocess.h"

// The adapters are read from the interface list of "route print".
NetworkInterfaces OpenVpnNetworkInterfaces::systemInterfaces(bool vpnOnly)
{
    const QStringList lines =
        ChildProcess::runAndWait(QStringLiteral("route"), {QStringLiteral("print")}, true);
    return parseRoutePrint(lines, vpnOnly);
}

// The TAP driver is usable when at least one TAP adapter is installed.
bool OpenVpnNetworkInterfaces::isVpnDriverUsable()
{
    return !systemInterfaces(true).isEmpty();
}
