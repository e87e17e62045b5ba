/*
 * Applies the autostart setting to the running program's own file.
 */
#include "autostart.h"

#include <QCoreApplication>

bool AutoStart(bool enable)
{
    return AutoStart(enable, QCoreApplication::applicationFilePath());
}
