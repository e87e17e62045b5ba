#include "stunnel.h"

// stunnel stays the client's own process here and writes its log to the
// client; nothing needs to be added.
QString Stunnel::advancedOptions()
{
    return QString();
}
