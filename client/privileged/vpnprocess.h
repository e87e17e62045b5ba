#pragma once

#include "serviceprocess.h"

// A VPN program run through the service, which can also be asked to end every
// running copy of that program.
class VpnProcess : public ServiceProcess
{
    Q_OBJECT

public:
    explicit VpnProcess(const QString &name, QObject *parent = nullptr);

    void killAll();
};
