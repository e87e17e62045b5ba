/*
 * Keeps a program's XDG autostart file: enabling writes a desktop entry, disabling deletes it, and
 * the outcome is judged by reading the entry back.
 */
#include "autostart.h"

#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool writeEntry(const QString &entryPath, const QString &programPath)
{
    // The autostart folder may not exist yet on a new account.
    if (!QDir().mkpath(QFileInfo(entryPath).absolutePath()))
        return false;
    QSaveFile file(entryPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(Utils::autoStartEntryName(programPath), Utils::autoStartExecValue(programPath));
    file.write(entry.toUtf8());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry as it was.
    return file.commit();
}

} // namespace

bool AutoStart(bool enable, const QString &programPath)
{
    const QString entryPath = Utils::autoStartEntryPath(programPath);
    if (enable)
        writeEntry(entryPath, programPath);
    else
        QFile::remove(entryPath);

    // Success is judged by the Exec line now matching the expected value, so an entry pointing at
    // another path counts as absent.
    const bool present = Utils::isAutoStartEnabled(programPath);
    qInfo().noquote() << QStringLiteral("AutoStart: Set enabled: '%1', status '%2'")
                             .arg(Utils::boolText(enable), Utils::boolText(present == enable));
    return present;
}
