#include "logger.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file someone else made, or a second name of another file, would let that
// person choose what this process writes to.
bool isPlainFileOfOurOwn(const struct stat &status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

bool clearNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

bool Logger::openLogFile(const QString &path)
{
    // O_NOFOLLOW: a link planted at the log path must not carry the lines
    // elsewhere. O_NONBLOCK: a named pipe there must not hold the program up at
    // the open; it is refused by the check below.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd == -1)
        return false;

    struct stat status;
    const bool accepted = ::fstat(fd, &status) == 0 && isPlainFileOfOurOwn(status) && clearNonBlocking(fd)
        && m_logFile.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle);
    if (!accepted)
        ::close(fd);
    return accepted;
}

bool Logger::isOwnLogFile(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == ::geteuid();
}
