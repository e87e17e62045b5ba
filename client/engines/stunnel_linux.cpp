#include "stunnel.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const QByteArray &contents)
{
    qint64 written = 0;
    while (written < contents.size()) {
        const ssize_t count = ::write(fd, contents.constData() + written, static_cast<size_t>(contents.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

void logFailure(const QString &action, const QString &path, int error)
{
    qWarning().noquote() << QStringLiteral("Stunnel: Can't %1 '%2': %3")
                                .arg(action, path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

// Without it stunnel forks into the background at once: the child the client
// started ends, its log goes to syslog, and the daemon keeps the local port
// with no way for the client to stop it.
QString Stunnel::advancedOptions()
{
    return QStringLiteral("foreground = yes");
}

// The shared data folder is writable by every user (mode 1777). Opening the
// fixed name with truncation would follow a link planted there and overwrite
// whatever it points to; so only this user's own regular file is taken away,
// and the new file is created exclusively, never through a link. Anything
// else left at the path (a link, another user's file) makes the creation fail.
bool Stunnel::replaceConfigFile(const QString &path, const QByteArray &contents)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
        ::unlink(name.constData());

    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        logFailure(QStringLiteral("create"), path, errno);
        return false;
    }
    const bool written = writeAll(fd, contents);
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        logFailure(QStringLiteral("write"), path, written ? errno : writeError);
        ::unlink(name.constData());
        return false;
    }
    return true;
}
