#pragma once

#include "networkinterface.h"

#include <QObject>
#include <QStringList>

// Finds the virtual adapters that OpenVPN uses (or, without vpnOnly, every
// adapter except loopback) together with their interface indexes.
class OpenVpnNetworkInterfaces : public QObject
{
    Q_OBJECT

public:
    explicit OpenVpnNetworkInterfaces(QObject *parent = nullptr);

    void detect(bool vpnOnly);
    bool isEmpty() const { return m_interfaces.isEmpty(); }
    NetworkInterfaces interfaces() const { return m_interfaces; }
    void logInterfaces() const;

    // Reads the adapters from the "Interface List" section of the Windows
    // "route print" output, one line each: index, dots, hardware address, dots,
    // description. Lines of the other sections are dropped, and so are adapters
    // without a hardware address.
    static NetworkInterfaces parseRoutePrint(const QStringList &lines, bool vpnOnly);

    // Whether the system can give OpenVPN a virtual adapter at all.
    static bool isVpnDriverUsable();

private:
    // The platform's own listing.
    static NetworkInterfaces systemInterfaces(bool vpnOnly);

    NetworkInterfaces m_interfaces;
    bool m_vpnOnly = false;
};
