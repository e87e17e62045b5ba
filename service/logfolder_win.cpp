/*
 * Asks the shell for the common application-data folder and appends the service's subfolder;
 * returns empty when the query fails.
 */
#include "logfolder.h"

#include <windows.h>
#include <shlobj.h>

namespace Bastion {

std::string serviceLogFolder()
{
    char folder[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return std::string();
    return std::string(folder) + "\\Corvale";
}

} // namespace Bastion
