/*
 * Turns connection state numbers into text. toString gives the enumerator name from Qt's
 * meta-object data, and toDisplayText gives the translated text the user sees.
 */
#include "connectionstate.h"

#include <QMetaEnum>

QString ConnectionState::toString(int id, bool quoted)
{
    const char *key = QMetaEnum::fromType<Id>().valueToKey(id);
    // A number with no enumerator, such as 42, gives "Unknown". With quoted set, 3 gives
    // "'Connected'".
    const QString name = QLatin1String(key ? key : "Unknown");
    return quoted ? QStringLiteral("'%1'").arg(name) : name;
}

QString ConnectionState::toDisplayText(int id)
{
    switch (id) {
    case Disconnected:
        return tr("Disconnected");
    case Preparing:
        return tr("Preparing");
    case Connecting:
        return tr("Connecting...");
    case Connected:
        return tr("Connected");
    case Disconnecting:
        return tr("Disconnecting...");
    case Reconnecting:
        return tr("Reconnecting...");
    case Error:
        return tr("Error!");
    // Covers Unknown (7) as well as every number outside the enumeration.
    default:
        return tr("Unknown");
    }
}
