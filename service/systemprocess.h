#pragma once

#include <optional>
#include <string>
#include <vector>

// Programs started for clients, as the operating system knows them.
namespace Bastion::SystemProcess {

using Id = long;

// Starts program with arguments, both as the command channel received them
// (quoted tokens), without a shell, with the service's working directory and
// standard streams. Throws std::runtime_error with the text the client gets:
// "<what>; code: <error>; msg:<system text>" when the system refuses, else
// "create process error: <message>" or "unknown error".
Id launch(const std::string &program, const std::vector<std::string> &arguments);

// The exit code of a process started by launch() once it has ended (its
// system resources are released then); nothing while it still runs or when
// the system cannot tell. A process ended by a signal gives minus the signal.
std::optional<int> exitCode(Id id);

// Ends a process started by launch() at once. False when that failed.
bool terminate(Id id);

// What exitCode() gives for a process that terminate() ended.
int terminatedExitCode();

} // namespace Bastion::SystemProcess
