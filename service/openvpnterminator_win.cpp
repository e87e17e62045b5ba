/*
 * Asks taskkill to force-end every openvpn.exe image, without waiting.
 */
#include "openvpnterminator.h"

#include <Poco/Process.h>

namespace Bastion {

void OpenVpnTerminator::terminateAll() const
{
    Poco::Process::launch("taskkill", {"/f", "/im", "openvpn.exe"});
}

} // namespace Bastion
