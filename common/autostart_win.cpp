/*
 * Sets or removes the per-user Windows Run registry value for a program, then reports whether it
 * is present.
 */
#include "autostart.h"

#include "utils.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
}

bool AutoStart(bool enable, const QString &programPath)
{
    const QString valueName = Utils::autoStartEntryName(programPath);
    {
        QSettings runKey(kRunKey, QSettings::NativeFormat);
        if (enable)
            runKey.setValue(valueName, Utils::autoStartCommand(programPath));
        else
            runKey.remove(valueName);
    }

    const bool present = Utils::isAutoStartEnabled(programPath);
    qInfo().noquote() << QStringLiteral("AutoStart: Set enabled: '%1', status '%2'")
                             .arg(Utils::boolText(enable), Utils::boolText(present == enable));
    return present;
}
