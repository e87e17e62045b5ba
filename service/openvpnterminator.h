#pragma once

#include "programfolder.h"

#include <string>
#include <vector>

namespace Bastion {

// Ends the openvpn that the client left running: every process that runs the
// program folder's openvpn with the client's management port on its command
// line. Other VPN programs on the machine are left alone.
class OpenVpnTerminator
{
public:
    explicit OpenVpnTerminator(const ProgramFolder &folder);

    // Starts the termination and returns without waiting for the processes to end.
    void terminateAll() const;

    // Whether a process is the client's openvpn. commandLine: its program and
    // arguments; executable: the file the system runs it from, when known.
    bool isClientOpenVpn(const std::vector<std::string> &commandLine, const std::string &executable) const;

    static constexpr const char *managementPort = "61973";

private:
    std::string m_openVpnPath;
};

} // namespace Bastion
