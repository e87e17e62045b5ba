#pragma once

// The client's process-wide debug flag, switched on by the "d"/"debug" option
// at start: OpenVPN then runs more verbosely and the components that talk to
// outside programs log every line they exchange.
class DebugMode
{
public:
    static bool isEnabled();
    static void setEnabled(bool enabled);

private:
    static bool s_enabled;
};
