#include "stunnel.h"

// Without it stunnel forks into the background at once: the child the client
// started ends, its log goes to syslog, and the daemon keeps the local port
// with no way for the client to stop it.
QString Stunnel::advancedOptions()
{
    return QStringLiteral("foreground = yes");
}
