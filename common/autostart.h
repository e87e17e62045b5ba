#pragma once

#include <QString>

// Adds (enable) or removes the per-user entry that starts the program when the
// user logs in. Returns whether the entry is present afterwards. Logged under
// "AutoStart".
bool AutoStart(bool enable);
// The same for another program file than the running one.
bool AutoStart(bool enable, const QString &programPath);
