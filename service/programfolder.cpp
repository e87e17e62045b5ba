/*
 * Lexical path handling for the program folder: normalised makes a path absolute and rebuilds it
 * from its segments, and filePath and contains work on that form, reading nothing from the file
 * system but the working directory.
 */
#include "programfolder.h"

#include <Poco/Path.h>

#include <vector>

namespace Bastion {

namespace {

#ifdef _WIN32
// On Windows either slash splits a path on input, but backslashes are written out.
const char *const separators = "/\\";
const char nativeSeparator = '\\';
#else
const char *const separators = "/";
const char nativeSeparator = '/';
#endif

bool isSeparator(char c)
{
    return std::string(separators).find(c) != std::string::npos;
}

bool isAbsolute(const std::string &path)
{
#ifdef _WIN32
    // Only drive paths such as C:\x count as absolute; anything else is joined to the working
    // directory.
    return path.size() > 2 && path[1] == ':' && isSeparator(path[2]);
#else
    return !path.empty() && path.front() == '/';
#endif
}

// The part before the first segment: "/" here, "C:\" on Windows.
std::string rootOf(const std::string &absolutePath)
{
#ifdef _WIN32
    return absolutePath.substr(0, 2) + nativeSeparator;
#else
    (void)absolutePath;
    return std::string(1, nativeSeparator);
#endif
}

std::vector<std::string> segmentsOf(const std::string &path)
{
    std::vector<std::string> segments;
    size_t start = 0;
    // The <= reads a final segment after the last separator; empty and "." segments are dropped,
    // and a ".." with nothing before it is discarded.
    while (start <= path.size()) {
        size_t end = path.find_first_of(separators, start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    return segments;
}

} // namespace

ProgramFolder::ProgramFolder(const std::string &folder)
    : m_path(normalised(folder))
{
}

std::string ProgramFolder::filePath(const std::string &relativePath) const
{
    return normalised(m_path + nativeSeparator + relativePath);
}

bool ProgramFolder::contains(const std::string &program) const
{
    const std::string candidate = normalised(program);
    // A root folder already ends with a separator and others get one, so /opt/app does not match
    // /opt/apps/x, and the folder itself is not inside itself.
    const std::string prefix = m_path.size() > 0 && isSeparator(m_path.back()) ? m_path : m_path + nativeSeparator;
    return candidate.size() > prefix.size() && candidate.compare(0, prefix.size(), prefix) == 0;
}

std::string ProgramFolder::normalised(const std::string &path)
{
    const std::string absolute = isAbsolute(path) ? path : Poco::Path::current() + path;
    std::string result = rootOf(absolute);
    // Starts at the root's separator, so the leading empty segment is skipped: /opt/a/../b/./c//
    // becomes /opt/b/c, and /.. stays /.
    const std::vector<std::string> segments = segmentsOf(absolute.substr(result.size() - 1));
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            result += nativeSeparator;
        result += segments[i];
    }
    return result;
}

} // namespace Bastion
