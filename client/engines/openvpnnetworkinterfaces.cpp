/*
 * Keeps the adapter list that detect() takes from the platform and the mode it was taken in, so
 * detect() must run before interfaces() or logInterfaces() give anything. parseRoutePrint() is the
 * parser for the Windows "route print" output and keeps no state. logInterfaces() reports each
 * kept adapter, or one critical line when none was found.
 */
#include "openvpnnetworkinterfaces.h"

#include "logger.h"

#include <QDebug>

OpenVpnNetworkInterfaces::OpenVpnNetworkInterfaces(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("NetworkInterfaces"));
}

void OpenVpnNetworkInterfaces::detect(bool vpnOnly)
{
    m_vpnOnly = vpnOnly;
    m_interfaces = systemInterfaces(vpnOnly);
}

NetworkInterfaces OpenVpnNetworkInterfaces::parseRoutePrint(const QStringList &lines, bool vpnOnly)
{
    NetworkInterfaces interfaces;
    for (const QString &line : lines) {
        // Loopback is dropped in both modes, so without vpnOnly every other adapter on the list is
        // kept.
        if (line.contains(QLatin1String("Software Loopback Interface")))
            continue;
        if (vpnOnly && !line.contains(QLatin1String("TAP-Windows Adapter")))
            continue;

        // For " 12...00 ff 3a 1b 2c 4d ......TAP-Windows Adapter V9" the text before the first
        // "..." is " 12", giving 12; header and other section lines give 0 here.
        const int id = line.split(QStringLiteral("...")).first().trimmed().toInt();
        // Without a hardware address there are only dots before the
        // description, and the part after the first six of them is empty.
        const QStringList parts = line.split(QStringLiteral("......"));
        const QString name = parts.size() >= 2 ? parts.at(1).simplified() : QString();

        // An index of 0 or an empty name drops the line, which is how lines outside the interface
        // list are filtered out.
        if (id > 0 && !name.isEmpty())
            interfaces.append(NetworkInterface{name, id});
    }
    return interfaces;
}

void OpenVpnNetworkInterfaces::logInterfaces() const
{
    const QString kind = m_vpnOnly ? QStringLiteral("VPN") : QStringLiteral("network");
    if (m_interfaces.isEmpty()) {
        qCritical().noquote() << objectName() + QStringLiteral(": No %1 interfaces found").arg(kind);
        return;
    }
    for (const NetworkInterface &networkInterface : m_interfaces)
        Logger::log(objectName(), QStringLiteral("Detected %1 interface, id: %2, name: '%3'")
                                      .arg(kind)
                                      .arg(networkInterface.id)
                                      .arg(networkInterface.name));
}
