/*
 * Windows helpers that find the machine-wide data folder, ask wmic whether a program is running,
 * run cmd and netsh commands, describe the OS version and check the per-user Run registry entry.
 * Each external command runs synchronously through QProcess and is waited on for at most
 * kCommandTimeoutMs, and the functions share no state beyond the constants below.
 */
#include "utils.h"

#include <QDebug>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

namespace {

// A 30 s limit on starting and on finishing each external command.
const int kCommandTimeoutMs = 30000;
const QString kProgramData = QStringLiteral("ProgramData");
const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kVersionKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion");
const int kFirstWindows11Build = 22000;

// Prefixes every message so the log shows which module wrote it.
void info(const QString &message)
{
    qInfo().noquote() << QStringLiteral("Utils: ") + message;
}

void warn(const QString &message)
{
    qWarning().noquote() << QStringLiteral("Utils: ") + message;
}

} // namespace

namespace Utils {

QString sharedDataPath()
{
    // The first generic data location whose path contains ProgramData (case-sensitive) is used,
    // with a fixed subfolder appended; an empty string means none matched.
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString &location : locations) {
        if (location.contains(kProgramData))
            return location + QStringLiteral("/Corvale");
    }
    warn(QStringLiteral("Can't find '%1' path!").arg(kProgramData));
    return QString();
}

bool isProcessRunning(const QString &path)
{
    // Only the file name is compared, so C:/x/app.exe counts as running when any wmic line reads
    // app.exe, whatever folder that process came from.
    const QString fileName = QFileInfo(path).fileName();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("wmic.exe"),
                  {QStringLiteral("/OUTPUT:STDOUT"), QStringLiteral("PROCESS"), QStringLiteral("get"), QStringLiteral("Caption")});
    // A wmic that cannot start counts as not running.
    if (!process.waitForStarted(kCommandTimeoutMs))
        return false;
    process.waitForFinished(kCommandTimeoutMs);
    const QString output = QString::fromLocal8Bit(process.readAll());
    const QStringList lines = output.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // simplified() strips the padding around each entry, so the match is exact and
        // case-sensitive.
        if (line.simplified() == fileName)
            return true;
    }
    return false;
}

QString runShellCommand(const QString &command, bool simplify)
{
    QProcess process;
    process.start(QStringLiteral("cmd"), {QStringLiteral("/C"), command});
    // On timeout the process is killed, and whatever it wrote to standard output so far is
    // returned; standard error is never read.
    if (!process.waitForFinished(kCommandTimeoutMs))
        process.kill();
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return simplify ? output.simplified() : output;
}

int setInterfaceMtu(int interfaceIndex, int mtu)
{
    // Values below 1 fall back to 1500, so both 0 and -1 set 1500.
    const int size = mtu < 1 ? 1500 : mtu;
    QProcess process;
    process.start(QStringLiteral("netsh"),
                  {QStringLiteral("interface"), QStringLiteral("ipv4"), QStringLiteral("set"), QStringLiteral("subinterface"),
                   QString::number(interfaceIndex), QStringLiteral("mtu=%1").arg(size), QStringLiteral("store=persistent")});
    process.waitForFinished(kCommandTimeoutMs);
    info(QStringLiteral("'Set mtu size' command finished with code: %1").arg(process.exitCode()));
    // The caller gets netsh's own exit code.
    return process.exitCode();
}

QString osVersionText()
{
    // The micro version holds the build number; builds below 22000 keep Qt's product name
    // unchanged.
    const int build = QOperatingSystemVersion::current().microVersion();
    if (build < kFirstWindows11Build)
        return QSysInfo::prettyProductName();

    // With DisplayVersion X at build 22631 the text is "Windows 11 Version X (build 22631)";
    // without that value it is "Windows 11 (build 22631)".
    const QString displayVersion = QSettings(kVersionKey, QSettings::NativeFormat).value(QStringLiteral("DisplayVersion")).toString();
    if (!displayVersion.isEmpty())
        return QStringLiteral("Windows 11 Version %1 (build %2)").arg(displayVersion).arg(build);
    return QStringLiteral("Windows 11 (build %1)").arg(build);
}

bool isAutoStartEnabled(const QString &programPath)
{
    const QSettings runKey(kRunKey, QSettings::NativeFormat);
    const QString valueName = autoStartEntryName(programPath);
    // Enabled only when the entry exists and its text equals autoStartCommand exactly, so an entry
    // pointing at another path counts as off.
    return runKey.contains(valueName) && runKey.value(valueName).toString() == autoStartCommand(programPath);
}

} // namespace Utils
