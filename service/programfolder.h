#pragma once

#include <string>

namespace Bastion {

// The folder the service was installed in. It only starts programs from in
// here: the service runs them with full rights, so a client must not be able
// to name any other program on the machine.
class ProgramFolder
{
public:
    // folder: the service's own directory, with or without a trailing separator.
    explicit ProgramFolder(const std::string &folder);

    // The folder, normalised, without a trailing separator.
    const std::string &path() const { return m_path; }
    // relativePath inside the folder.
    std::string filePath(const std::string &relativePath) const;

    // Whether program (already unquoted) lies inside the folder once made
    // absolute against the working directory and normalised lexically.
    // Symbolic links are not followed: the folder holds links to the system's
    // own VPN programs, and those are meant to run.
    bool contains(const std::string &program) const;

    // The folder the running service's executable really lies in, with a
    // trailing separator, so that it matches the paths a client builds from
    // its own real location. frameworkFolder: the folder the application
    // framework reports, taken where the system cannot tell.
    static std::string runningExecutableFolder(const std::string &frameworkFolder);

    // "." and ".." resolved, repeated separators merged, no trailing separator;
    // ".." never climbs above the root. Relative paths are taken relative to
    // the working directory.
    static std::string normalised(const std::string &path);

private:
    std::string m_path;
};

} // namespace Bastion
