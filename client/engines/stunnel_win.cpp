#include "stunnel.h"

#include <QFile>
#include <QFileInfo>

// stunnel stays the client's own process here and writes its log to the
// client; nothing needs to be added.
QString Stunnel::advancedOptions()
{
    return QString();
}

// The file is made anew and never opened through a link left at its name:
// NewOnly fails on anything that is already there.
bool Stunnel::replaceConfigFile(const QString &path, const QByteArray &contents)
{
    if (!QFileInfo(path).isSymLink())
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text))
        return false;
    const bool written = file.write(contents) == contents.size();
    file.close();
    if (!written)
        QFile::remove(path);
    return written;
}
