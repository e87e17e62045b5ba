/*
 * Walks /proc, reads each process's argument list and executable link, and sends SIGKILL to each
 * process that isClientOpenVpn accepts.
 */
#include "openvpnterminator.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/NumberParser.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include <limits.h>
#include <unistd.h>

namespace Bastion {

namespace {

std::vector<std::string> commandLineOf(const std::string &processFolder)
{
    // cmdline holds the arguments separated by NUL bytes; a kernel thread or a vanished process
    // yields empty text and so no parts.
    std::ifstream file(processFolder + "/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        // A trailing NUL ends the loop without an extra empty part: "a\0b\0" gives a and b.
        start = end + 1;
    }
    return parts;
}

std::string executableOf(const std::string &processFolder)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink((processFolder + "/exe").c_str(), target, sizeof target);
    // readlink adds no terminator, so the returned length bounds the string; on failure the result
    // is empty and the command line alone decides.
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

} // namespace

void OpenVpnTerminator::terminateAll() const
{
    const pid_t self = ::getpid();
    Poco::DirectoryIterator end;
    for (Poco::DirectoryIterator entry(std::string("/proc")); entry != end; ++entry) {
        int pid = 0;
        // Only numeric entries are processes, and the service's own pid is skipped.
        if (!Poco::NumberParser::tryParse(entry.name(), pid) || pid <= 0 || pid == self)
            continue;
        const std::string folder = entry->path();
        if (isClientOpenVpn(commandLineOf(folder), executableOf(folder)))
            ::kill(pid, SIGKILL);
    }
}

} // namespace Bastion
