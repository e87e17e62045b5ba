#include "programfolder.h"

namespace Bastion {

// The framework asks the system for the module's own file name, which is
// already the executable's real location.
std::string ProgramFolder::runningExecutableFolder(const std::string &frameworkFolder)
{
    return frameworkFolder;
}

} // namespace Bastion
