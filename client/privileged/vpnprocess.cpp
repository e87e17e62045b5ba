#include "vpnprocess.h"

VpnProcess::VpnProcess(const QString &name, QObject *parent)
    : ServiceProcess(name, parent)
{
}

void VpnProcess::killAll()
{
    // The service has no answer to this request; the state stays as it is.
    sendCommand(QStringLiteral("start: <kill %1>").arg(name()));
}
