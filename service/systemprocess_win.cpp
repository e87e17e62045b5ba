/*
 * Implements SystemProcess with the Win32 process API. launch joins the program and its arguments
 * into one command line for CreateProcessA and keeps the process handle in handles under
 * handlesMutex. exitCode reads that handle and, once the process has ended, closes it and forgets
 * it. terminate opens a separate handle by id.
 */
#include "systemprocess.h"

#include <Poco/Mutex.h>

#include <map>
#include <stdexcept>

#include <windows.h>

namespace Bastion::SystemProcess {

namespace {

// Handles of the processes started here, kept open so that their ids stay
// theirs until their end has been seen.
Poco::FastMutex handlesMutex;
std::map<Id, HANDLE> handles;

std::string systemMessage(DWORD code)
{
    char *text = nullptr;
    // The system allocates the text; if formatting fails, text stays null and the message is
    // empty.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    const std::string message = text ? text : "";
    LocalFree(text);
    return message;
}

std::string commandLineOf(const std::string &program, const std::vector<std::string> &arguments)
{
    // Tokens keep their quotes, so CreateProcessA splits the line the way the client quoted it.
    std::string commandLine = program;
    for (const std::string &argument : arguments)
        commandLine += " " + argument;
    return commandLine;
}

} // namespace

Id launch(const std::string &program, const std::vector<std::string> &arguments)
{
    std::string commandLine = commandLineOf(program, arguments);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // The first token of the command line names the program; handles are not inherited and no
    // console window is created.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        const DWORD code = GetLastError();
        throw std::runtime_error("Cannot create process " + program + "; code: " + std::to_string(code)
                                 + "; msg:" + systemMessage(code));
    }
    // Only the process handle is needed later.
    CloseHandle(process.hThread);
    Poco::FastMutex::ScopedLock lock(handlesMutex);
    handles[process.dwProcessId] = process.hProcess;
    return process.dwProcessId;
}

std::optional<int> exitCode(Id id)
{
    Poco::FastMutex::ScopedLock lock(handlesMutex);
    const auto found = handles.find(id);
    DWORD code = 0;
    if (found == handles.end() || !GetExitCodeProcess(found->second, &code) || code == STILL_ACTIVE)
        return std::nullopt;
    CloseHandle(found->second);
    handles.erase(found);
    return static_cast<int>(code);
}

bool terminate(Id id)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
    if (!process)
        return false;
    // Exit code 0, the value terminatedExitCode returns.
    const bool ended = TerminateProcess(process, 0) != 0;
    CloseHandle(process);
    return ended;
}

int terminatedExitCode()
{
    return 0;
}

} // namespace Bastion::SystemProcess
