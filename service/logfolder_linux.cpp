/*
 * A fixed location on Linux, with no system query, so it is never empty.
 */
#include "logfolder.h"

namespace Bastion {

std::string serviceLogFolder()
{
    return "/var/log/corvale";
}

} // namespace Bastion
