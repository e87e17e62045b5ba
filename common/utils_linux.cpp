#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>

#include <net/if.h>
#include <sys/stat.h>

#ifndef CORVALE_BRAND
#define CORVALE_BRAND "corvale"
#endif

namespace {

const int kCommandTimeoutMs = 30000;

void info(const QString &message)
{
    qInfo().noquote() << QStringLiteral("Utils: ") + message;
}

void warn(const QString &message)
{
    qWarning().noquote() << QStringLiteral("Utils: ") + message;
}

// Any user may create files here, as in the Windows program-data folder, while
// the sticky bit keeps users from removing each other's files.
bool ensureSharedFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 01777) == 0;
}

// The file name a process was started from: the executable itself, and the
// first word of its command line, which differs when it was started through a
// symbolic link (the program folder links to the system's VPN programs).
QStringList processFileNames(const QString &pidFolder)
{
    QStringList names;
    QString executable = QFileInfo(pidFolder + QStringLiteral("/exe")).symLinkTarget();
    executable.remove(QStringLiteral(" (deleted)"));
    if (!executable.isEmpty())
        names << QFileInfo(executable).fileName();

    QFile commandLine(pidFolder + QStringLiteral("/cmdline"));
    if (commandLine.open(QIODevice::ReadOnly)) {
        const QByteArray arguments = commandLine.readAll();
        const QByteArray first = arguments.left(arguments.indexOf('\0'));
        if (!first.isEmpty())
            names << QFileInfo(QFile::decodeName(first)).fileName();
    }
    return names;
}

QString ipProgram()
{
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (!inPath.isEmpty())
        return inPath;
    // Ordinary users on Debian have no sbin folder in their PATH.
    return QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

// Desktop entries take Exec arguments in double quotes, where the quote, the
// backtick, the dollar sign and the backslash need a backslash before them,
// percent signs are doubled, and the value itself escapes backslashes once more.
QString desktopExecArgument(const QString &argument)
{
    QString escaped;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    escaped = QLatin1Char('"') + escaped + QLatin1Char('"');
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return escaped;
}

} // namespace

namespace Utils {

QString sharedDataPath()
{
    // Tests point the tools at a folder of their own.
    const QString overridden = qEnvironmentVariable("CORVALE_SHARED_DATA_FOLDER");
    const QString path = overridden.isEmpty() ? QStringLiteral("/var/lib/" CORVALE_BRAND) : overridden;
    if (!ensureSharedFolder(path))
        warn(QStringLiteral("Can't create shared data folder '%1'").arg(path));
    return path;
}

bool isProcessRunning(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    if (fileName.isEmpty())
        return false;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : processes) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (isPid && processFileNames(QStringLiteral("/proc/") + entry).contains(fileName))
            return true;
    }
    return false;
}

QString runShellCommand(const QString &command, bool simplify)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return simplify ? output.simplified() : output;
}

int setInterfaceMtu(int interfaceIndex, int mtu)
{
    const int size = mtu < 1 ? 1500 : mtu;
    char name[IF_NAMESIZE] = {};
    if (interfaceIndex < 1 || !if_indextoname(static_cast<unsigned>(interfaceIndex), name)) {
        warn(QStringLiteral("No network interface with index %1").arg(interfaceIndex));
        return -1;
    }

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ipProgram(), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), QString::fromLocal8Bit(name),
                                QStringLiteral("mtu"), QString::number(size)});
    int exitCode = -1;
    if (process.waitForFinished(kCommandTimeoutMs)) {
        if (process.exitStatus() == QProcess::NormalExit)
            exitCode = process.exitCode();
    } else {
        process.kill();
        process.waitForFinished();
    }
    info(QStringLiteral("'Set mtu size' command finished with code: %1").arg(exitCode));
    return exitCode;
}

QString osVersionText()
{
    return QSysInfo::prettyProductName();
}

QString autoStartEntryPath(const QString &programPath)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    return QStringLiteral("%1/autostart/%2.desktop").arg(config, autoStartEntryName(programPath));
}

QString autoStartExecValue(const QString &programPath)
{
    return desktopExecArgument(QDir::toNativeSeparators(programPath));
}

QString readAutoStartExec(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    bool inMainGroup = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (inMainGroup && equals > 0 && line.left(equals).trimmed() == QLatin1String("Exec"))
            return line.mid(equals + 1).trimmed();
    }
    return QString();
}

bool isAutoStartEnabled(const QString &programPath)
{
    return readAutoStartExec(autoStartEntryPath(programPath)) == autoStartExecValue(programPath);
}

} // namespace Utils
