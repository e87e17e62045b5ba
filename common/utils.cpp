/*
 * Platform-independent helpers: paths relative to the program folder, small file writes, temporary
 * copies of files and resources, command-line shortening, address checks, flag resources, and the
 * autostart naming both platforms share. Failures come back as empty text, null or false, and
 * several are also logged with the "Utils: " prefix.
 */
#include "utils.h"

#include "platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>

namespace {

void warn(const QString &message)
{
    qWarning().noquote() << QStringLiteral("Utils: ") + message;
}

void critical(const QString &message)
{
    qCritical().noquote() << QStringLiteral("Utils: ") + message;
}

const QString kUnknownFlag = QStringLiteral("qrc:/resources/icons/flags/unknown.png");

} // namespace

namespace Utils {

QString programFolder()
{
    // A nonempty variable replaces the executable's folder for every path executablePath() builds.
    const QString folder = qEnvironmentVariable("CORVALE_PROGRAM_FOLDER");
    if (!folder.isEmpty())
        return folder;
    return QCoreApplication::applicationDirPath();
}

QString dnsDataFilePath()
{
    const QString folder = sharedDataPath();
    // An empty shared folder yields empty text rather than a path rooted at "/dns.dat".
    if (folder.isEmpty()) {
        warn(QStringLiteral("Can't find log data path!"));
        return QString();
    }
    return QStringLiteral("%1/dns.dat").arg(folder);
}

QString executablePath(const QString &name, bool inProgramFolder)
{
    // Example: "openvpn" becomes "openvpn.exe" on Windows and stays "openvpn" elsewhere; with
    // inProgramFolder it is prefixed by the program folder in native separators.
    const QString fileName = name + QLatin1String(Platform::executableSuffix);
    if (!inProgramFolder)
        return fileName;
    return QDir::toNativeSeparators(programFolder() + QLatin1Char('/') + fileName);
}

bool ensureFolder(const QString &path)
{
    return QDir().mkpath(path);
}

bool createEmptyFile(const QString &path)
{
    QFile file(path);
    // Truncate empties an existing file; the file closes when QFile goes out of scope.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        warn(QStringLiteral("Cannot create empty file '%1'").arg(path));
        return false;
    }
    return true;
}

bool writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    // Both the stream status and the file error are checked, so a write that fails during the
    // flush returns false.
    return stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

bool appendSeparatorLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        warn(QStringLiteral("Cannot open file '%1' in append mode").arg(path));
        return false;
    }
    QTextStream stream(&file);
    stream << QString(80, QLatin1Char('=')) << Qt::endl;
    return true;
}

std::unique_ptr<QTemporaryFile> localTemporaryCopy(const QString &path)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        critical(QStringLiteral("Cannot read local temporary file for path '%1'").arg(path));
        return nullptr;
    }
    // Outside programs cannot read built-in resources, so even a file that is
    // already on disk is copied: the caller owns the copy and may change it.
    auto copy = std::make_unique<QTemporaryFile>();
    // A failed open, write or flush drops the copy; after a good write the copy's position is at
    // its end.
    if (!copy->open() || copy->write(source.readAll()) < 0 || !copy->flush()) {
        critical(QStringLiteral("Cannot create local temporary file for path '%1'").arg(path));
        return nullptr;
    }
    return copy;
}

QString urlToLocalFile(const QString &text)
{
    return QUrl(text).toLocalFile();
}

QString shortCommandLine(const QString &commandLine)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QStringList words;
    for (const QString &word : commandLine.split(whiteSpace, Qt::SkipEmptyParts)) {
        // Example: "/usr/sbin/openvpn --config /etc/a.conf" becomes "openvpn --config a.conf";
        // words left empty after removing quotes are skipped.
        const QString shortWord = QFileInfo(word).fileName().remove(QLatin1Char('"')).simplified();
        if (!shortWord.isEmpty())
            words << shortWord;
    }
    return words.join(QLatin1Char(' '));
}

QString quoted(const QString &text)
{
    // The text is wrapped as it is, with no escaping of quotes inside it.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool isIPv4(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

bool isIPv6(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

QString anyAddress()
{
    return QStringLiteral("0.0.0.0");
}

bool isAnyAddress(const QString &text)
{
    return text == anyAddress();
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString joinNonEmpty(const QStringList &list, const QString &separator)
{
    QStringList kept;
    for (const QString &entry : list) {
        // Entries of only whitespace are dropped, but kept entries are joined unchanged: {"a", "
        // ", "b"} with ", " gives "a, b".
        if (!entry.simplified().isEmpty())
            kept << entry;
    }
    return kept.join(separator);
}

QString countryFlagSource(const QString &countryCode)
{
    // "*1" and "*2" mark the section rows of the server lists, which have no country.
    if (countryCode.isEmpty() || countryCode == QLatin1String("*1") || countryCode == QLatin1String("*2"))
        return kUnknownFlag;

    // Lower-casing lets "DE" and "de" find the same file; the check uses the ":" resource path and
    // the returned source adds "qrc", e.g. "qrc:/resources/icons/flags/de.png".
    const QString resource = QStringLiteral(":/resources/icons/flags/%1.png").arg(countryCode.toLower());
    if (QFile::exists(resource))
        return QStringLiteral("qrc") + resource;

    warn(QStringLiteral("Resource for country '%1' does not exist").arg(countryCode));
    return kUnknownFlag;
}

bool isAutoStartEnabled()
{
    return isAutoStartEnabled(QCoreApplication::applicationFilePath());
}

QString autoStartEntryName(const QString &programPath)
{
    const QString fileName = QFileInfo(programPath).fileName();
    // Example: "/opt/app/client.bin" gives "client"; with no dot indexOf is -1 and left() keeps
    // the whole name, while a name starting with a dot gives empty text.
    return fileName.left(fileName.indexOf(QLatin1Char('.')));
}

QString autoStartCommand(const QString &programPath)
{
    // Quoting keeps a path with spaces one command word.
    return quoted(QDir::toNativeSeparators(programPath));
}

} // namespace Utils
