#include "programfolder.h"

#include <Poco/Path.h>

#include <climits>
#include <cstdlib>

namespace Bastion {

std::string ProgramFolder::runningExecutableFolder(const std::string &frameworkFolder)
{
    // The framework takes the folder from the path the service was started
    // by, which may lead through links.
    char executable[PATH_MAX];
    if (!::realpath("/proc/self/exe", executable))
        return frameworkFolder;
    return Poco::Path(executable).parent().toString();
}

} // namespace Bastion
