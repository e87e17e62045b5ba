#pragma once

#include <string>

namespace Bastion {

// The machine-wide folder the service writes its log into ("Corvale" in the
// common application-data folder on Windows, /var/log/corvale here), without a
// trailing separator. Empty when the system does not tell where that is.
std::string serviceLogFolder();

} // namespace Bastion
