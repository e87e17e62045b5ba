#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>

// Helpers shared by the client and the dns tool: paths, files, processes,
// addresses and texts. Messages are logged under "Utils".
namespace Utils {

// Paths and files
QString programFolder();
QString sharedDataPath();
QString dnsDataFilePath();
QString executablePath(const QString &name, bool inProgramFolder = true);
bool ensureFolder(const QString &path);
bool createEmptyFile(const QString &path);
bool writeTextFile(const QString &path, const QString &text);
bool appendSeparatorLine(const QString &path);
std::unique_ptr<QTemporaryFile> localTemporaryCopy(const QString &path);
QString urlToLocalFile(const QString &text);

// Processes
bool isProcessRunning(const QString &path);
QString runShellCommand(const QString &command, bool simplify);
// Returns the exit code of the command, or -1 when it could not be run.
int setInterfaceMtu(int interfaceIndex, int mtu);
QString shortCommandLine(const QString &commandLine);
QString quoted(const QString &text);

// Addresses and texts
bool isIPv4(const QString &text);
bool isIPv6(const QString &text);
QString anyAddress();
bool isAnyAddress(const QString &text);
QString boolText(bool value);
QString joinNonEmpty(const QStringList &list, const QString &separator);
QString countryFlagSource(const QString &countryCode);
QString osVersionText();

// Start with the operating system
bool isAutoStartEnabled();
// The same check for another program file than the running one.
bool isAutoStartEnabled(const QString &programPath);
// Name of the start-up entry: the program's file name up to the first dot.
QString autoStartEntryName(const QString &programPath);
// The command the start-up entry holds: the quoted native program path.
QString autoStartCommand(const QString &programPath);

#ifndef _WIN32
// The XDG autostart file of the program: <config>/autostart/<entry name>.desktop.
QString autoStartEntryPath(const QString &programPath);
// The Exec value for the program, escaped as desktop entries require.
QString autoStartExecValue(const QString &programPath);
// The Exec value of an entry file as written there, or an empty text when the
// file or the key is missing.
QString readAutoStartExec(const QString &entryPath);
#endif

} // namespace Utils
