#pragma once

#include <string>

// How the tokens of a command become a program to run.
namespace Bastion::CommandText {

// Removes one level of quoting, as a command line does: a double quote or an
// apostrophe opens a quoted part that the same character closes, and both
// quote characters go; inside, the other quote character is kept. "\"/a b/c\""
// becomes /a b/c, "\"\"" an empty argument.
std::string unquote(const std::string &token);

// The program's name in the messages: the text after the last "/" or "\", up
// to its last "."; the whole last segment when it has no ".". Quote characters
// are removed first, so a quoted path to openvpn gives "openvpn".
std::string baseName(const std::string &programToken);

} // namespace Bastion::CommandText
