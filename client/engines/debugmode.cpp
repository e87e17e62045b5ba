/*
 * Stores the process-wide debug flag in one static member. It starts off and changes only through
 * setEnabled.
 */
#include "debugmode.h"

bool DebugMode::s_enabled = false;

bool DebugMode::isEnabled()
{
    return s_enabled;
}

void DebugMode::setEnabled(bool enabled)
{
    s_enabled = enabled;
}
