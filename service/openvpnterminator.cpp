#include "openvpnterminator.h"

#include "platform.h"

#include <cstring>

namespace Bastion {

OpenVpnTerminator::OpenVpnTerminator(const ProgramFolder &folder)
    : m_openVpnPath(folder.filePath(std::string("openvpn/bin/openvpn") + Platform::executableSuffix))
{
}

bool OpenVpnTerminator::isClientOpenVpn(const std::vector<std::string> &commandLine, const std::string &executable) const
{
    if (commandLine.empty())
        return false;
    // The folder's openvpn is usually a link to the system's openvpn, so the
    // executable alone would also match VPNs that others run; the path the
    // program was started by tells the client's apart.
    const bool startedFromFolder = ProgramFolder::normalised(commandLine.front()) == m_openVpnPath
                                   || executable == m_openVpnPath;
    if (!startedFromFolder)
        return false;
    for (size_t i = 1; i + 2 < commandLine.size(); ++i) {
        if (commandLine[i] == "--management" && commandLine[i + 2] == managementPort)
            return true;
    }
    return false;
}

} // namespace Bastion
