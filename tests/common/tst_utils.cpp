/*
 * Unit tests for the Utils helpers, run by QTest without a GUI. Most checks are data-driven: a
 * *_data slot adds named rows, and the matching slot fetches one row and compares a single Utils
 * call against it. Tests that depend on CORVALE_PROGRAM_FOLDER or CORVALE_SHARED_DATA_FOLDER set
 * the variable just before the call and restore or unset it before comparing, so later tests see
 * the process's own values. Failure paths run under a LogCapture in Swallow mode, and the warning
 * or critical messages it collected are compared word for word.
 */
#include "logcapture.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void joinNonEmpty_data();
    void joinNonEmpty();
    void shortCommandLine_data();
    void shortCommandLine();
    void addresses_data();
    void addresses();
    void executablePath_data();
    void executablePath();
    void sharedDataFolder();
    void fileHelpers();
    void temporaryCopy();
    void urlToLocalFile();
    void runShellCommand_data();
    void runShellCommand();
    void isProcessRunning_data();
    void isProcessRunning();
    void mtuOfUnknownInterface();
    void countryFlagSource_data();
    void countryFlagSource();
};

void TestUtils::joinNonEmpty_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("joined");

    // Entries that are blank after trimming are dropped, but the kept ones are joined untrimmed,
    // as the third row shows with " a , b c".
    QTest::newRow("blank entry dropped") << QStringList{"a", "  ", "b"} << "a, b";
    QTest::newRow("empty and line-break entries dropped") << QStringList{"", "a", "\n\t", ""} << "a";
    QTest::newRow("kept entries unchanged") << QStringList{" a ", "b c"} << " a , b c";
    // When every entry is dropped the result is an empty string, with no stray separator.
    QTest::newRow("nothing left") << QStringList{" ", ""} << "";
}

void TestUtils::joinNonEmpty()
{
    QFETCH(QStringList, list);
    QFETCH(QString, joined);
    QCOMPARE(Utils::joinNonEmpty(list, QStringLiteral(", ")), joined);
}

void TestUtils::shortCommandLine_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("shortened");

    // Each token loses its folder part, so "/tmp/general.ovpn" becomes "general.ovpn" while the
    // "--config" option stays as it is.
    QTest::newRow("paths become file names")
        << "/opt/corvale/openvpn/bin/openvpn --config /tmp/general.ovpn" << "openvpn --config general.ovpn";
    QTest::newRow("quotes removed") << "\"/opt/corvale/killswitch\" \"enable\"" << "killswitch enable";
    QTest::newRow("runs of white space") << "  dns \t vpn\n  tun0@1.1.1.1  " << "dns vpn tun0@1.1.1.1";
    QTest::newRow("empty") << "" << "";
}

void TestUtils::shortCommandLine()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, shortened);
    QCOMPARE(Utils::shortCommandLine(commandLine), shortened);
}

void TestUtils::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<bool>("any");

    QTest::newRow("ipv4") << "10.8.0.1" << true << false << false;
    QTest::newRow("any address") << "0.0.0.0" << true << false << true;
    QTest::newRow("ipv6") << "fd00::1" << false << true << false;
    QTest::newRow("ipv6 any") << "::" << false << true << false;
    QTest::newRow("host name") << "de1.example.com" << false << false << false;
    // An octet of 256 is out of range, so the text is rejected as both IPv4 and IPv6.
    QTest::newRow("out of range") << "10.8.0.256" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
}

void TestUtils::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, ipv4);
    QFETCH(bool, ipv6);
    QFETCH(bool, any);
    QCOMPARE(Utils::isIPv4(text), ipv4);
    QCOMPARE(Utils::isIPv6(text), ipv6);
    QCOMPARE(Utils::isAnyAddress(text), any);
}

void TestUtils::executablePath_data()
{
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inProgramFolder");
    QTest::addColumn<QString>("path");

    const QString applicationFolder = QCoreApplication::applicationDirPath();
    QTest::newRow("in the program folder") << "/opt/corvale" << "dns" << true << "/opt/corvale/dns";
    QTest::newRow("in a sub-folder") << "/opt/corvale" << "openvpn/bin/openvpn" << true << "/opt/corvale/openvpn/bin/openvpn";
    // With inProgramFolder false, the name comes back unchanged whatever the program folder is.
    QTest::newRow("name only") << "/opt/corvale" << "stunnel" << false << "stunnel";
    // An empty program folder falls back to the folder of the running test binary.
    QTest::newRow("application folder by default") << "" << "bastion" << true << applicationFolder + "/bastion";
}

void TestUtils::executablePath()
{
    QFETCH(QString, programFolder);
    QFETCH(QString, name);
    QFETCH(bool, inProgramFolder);
    QFETCH(QString, path);

    // The variable is restored before QCOMPARE because a failed comparison returns from the slot.
    // If it was unset, it is restored as empty, which the last row shows is handled like unset.
    const QByteArray saved = qgetenv("CORVALE_PROGRAM_FOLDER");
    qputenv("CORVALE_PROGRAM_FOLDER", programFolder.toLocal8Bit());
    const QString result = Utils::executablePath(name, inProgramFolder);
    qputenv("CORVALE_PROGRAM_FOLDER", saved);
    QCOMPARE(result, path);
}

void TestUtils::sharedDataFolder()
{
    QTemporaryDir root;
    // The folder does not exist yet under the fresh temporary root, so the stat below proves that
    // sharedDataPath created it.
    const QString shared = root.filePath(QStringLiteral("var/lib/corvale"));
    qputenv("CORVALE_SHARED_DATA_FOLDER", shared.toLocal8Bit());
    const QString path = Utils::sharedDataPath();
    const QString dataFile = Utils::dnsDataFilePath();
    qunsetenv("CORVALE_SHARED_DATA_FOLDER");

    QCOMPARE(path, shared);
    QCOMPARE(dataFile, shared + QStringLiteral("/dns.dat"));
    // Made on first use, open for every user to create files in, as the
    // client and the tools run under different users.
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(shared).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    // Masking with 07777 keeps only the permission and special bits; 01777 is rwx for everyone
    // plus the sticky bit.
    QCOMPARE(status.st_mode & 07777, mode_t(01777));
}

void TestUtils::fileHelpers()
{
    QTemporaryDir folder;
    const QString nested = folder.filePath(QStringLiteral("a/b/c"));
    QVERIFY(Utils::ensureFolder(nested));
    // A second call on an existing folder must also succeed.
    QVERIFY(Utils::ensureFolder(nested));
    const QString file = nested + QStringLiteral("/file.txt");

    QVERIFY(Utils::writeTextFile(file, QStringLiteral("first\nsecond\n")));
    // The second write replaces the first text instead of appending to it.
    QVERIFY(Utils::writeTextFile(file, QStringLiteral("replaced\n")));
    QVERIFY(Utils::appendSeparatorLine(file));
    QVERIFY(Utils::appendSeparatorLine(file));
    QFile content(file);
    QVERIFY(content.open(QIODevice::ReadOnly));
    // Each appendSeparatorLine call adds one line of 80 '=' characters, so the two calls above
    // leave two lines.
    const QByteArray separator = QByteArray(80, '=') + '\n';
    QCOMPARE(content.readAll(), QByteArray("replaced\n") + separator + separator);
    content.close();

    // An existing file is truncated to zero bytes.
    QVERIFY(Utils::createEmptyFile(file));
    QCOMPARE(QFileInfo(file).size(), 0);

    LogCapture capture(LogCapture::Swallow);
    // The "missing" parent folder is never created, so every helper below has to fail on it.
    const QString missing = folder.filePath(QStringLiteral("missing/file.txt"));
    QVERIFY(!Utils::createEmptyFile(missing));
    QVERIFY(!Utils::appendSeparatorLine(missing));
    QVERIFY(!Utils::writeTextFile(missing, QStringLiteral("x")));
    // A folder cannot be made below a regular file.
    QVERIFY(!Utils::ensureFolder(file + QStringLiteral("/below-a-file")));
    // Only two warnings are expected: the failing writeTextFile and ensureFolder add none at
    // warning level.
    QCOMPARE(capture.messages(QtWarningMsg),
             (QStringList{QStringLiteral("Utils: Cannot create empty file '%1'").arg(missing),
                          QStringLiteral("Utils: Cannot open file '%1' in append mode").arg(missing)}));
}

void TestUtils::temporaryCopy()
{
    // Built-in templates must reach outside programs as real files.
    std::unique_ptr<QTemporaryFile> copy = Utils::localTemporaryCopy(QStringLiteral(":/templates/general.ovpn"));
    QVERIFY(copy);
    // The copy is a real file with an absolute path, not a ":/" resource path.
    QVERIFY(QFileInfo(copy->fileName()).isAbsolute());
    QFile copied(copy->fileName());
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("client\ndev tun\n"));

    QTemporaryDir folder;
    LogCapture capture(LogCapture::Swallow);
    const QString missing = folder.filePath(QStringLiteral("missing.ovpn"));
    // A source that cannot be read gives a null pointer and a critical message.
    QVERIFY(!Utils::localTemporaryCopy(missing));
    QCOMPARE(capture.messages(QtCriticalMsg),
             QStringList{QStringLiteral("Utils: Cannot read local temporary file for path '%1'").arg(missing)});
}

void TestUtils::urlToLocalFile()
{
    // The percent-encoded blank is decoded in the returned path.
    QCOMPARE(Utils::urlToLocalFile(QStringLiteral("file:///tmp/with%20blank/log.txt")), QStringLiteral("/tmp/with blank/log.txt"));
    // A URL with any scheme other than file gives a null string.
    QCOMPARE(Utils::urlToLocalFile(QStringLiteral("https://example.com/x")), QString());
}

void TestUtils::runShellCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("simplify");
    QTest::addColumn<QString>("output");

    // Without simplification the output is kept exactly, leading blanks and line breaks included.
    QTest::newRow("as printed") << "echo one; echo '  two'" << false << "one\n  two\n";
    QTest::newRow("simplified") << "echo one; echo '  two'" << true << "one two";
    // The command runs through a shell, so variables, arithmetic expansion and pipes work: 4 * 2 =
    // 8, which tr turns into 9.
    QTest::newRow("shell features") << "x=4; echo $((x * 2)) | tr 8 9" << true << "9";
    // Standard error is left out, and a non-zero exit status still returns what was written to
    // standard output.
    QTest::newRow("error output left out") << "echo visible; echo hidden >&2; exit 3" << true << "visible";
}

void TestUtils::runShellCommand()
{
    QFETCH(QString, command);
    QFETCH(bool, simplify);
    QFETCH(QString, output);
    QCOMPARE(Utils::runShellCommand(command, simplify), output);
}

void TestUtils::isProcessRunning_data()
{
    QTest::addColumn<bool>("startThroughLink");
    QTest::addColumn<QString>("queryTemplate");
    QTest::addColumn<bool>("running");

    // %1 is the name the program was started under (longer than the 15
    // characters the kernel keeps as a process's short name).
    QTest::newRow("exact name") << false << "%1" << true;
    QTest::newRow("path elsewhere, same file name") << false << "/elsewhere/%1" << true;
    // The "-lower" suffix is only a marker; it is replaced below by the lower-cased name, so a
    // false result shows the match is case-sensitive.
    QTest::newRow("differs in letter case") << false << "%1-lower" << false;
    QTest::newRow("other name") << false << "%1x" << false;
    // Through a symbolic link the executable file keeps sleep's own name, so only the name it was
    // started under can match.
    QTest::newRow("started through a link") << true << "%1" << true;
}

void TestUtils::isProcessRunning()
{
    QFETCH(bool, startThroughLink);
    QFETCH(QString, queryTemplate);
    QFETCH(bool, running);

    QTemporaryDir folder;
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    QVERIFY(!sleep.isEmpty());
    // "CorvaleSleeper" has 14 characters, so any pid makes the name longer than 15. The pid also
    // keeps runs in parallel apart.
    const QString name = QStringLiteral("CorvaleSleeper%1").arg(QCoreApplication::applicationPid());
    const QString program = folder.filePath(name);
    if (startThroughLink)
        QVERIFY(QFile::link(sleep, program));
    else
        QVERIFY(QFile::copy(sleep, program));

    QString query = queryTemplate.arg(name);
    if (query.endsWith(QLatin1String("-lower")))
        query = name.toLower();

    QProcess process;
    // Sleeping 30 seconds outlasts the check; the process is killed right after it.
    process.start(program, {QStringLiteral("30")});
    QVERIFY(process.waitForStarted());
    QCOMPARE(Utils::isProcessRunning(query), running);

    process.kill();
    QVERIFY(process.waitForFinished());
    // After waitForFinished the process has been reaped, so it must no longer be reported.
    QVERIFY(!Utils::isProcessRunning(query));
}

void TestUtils::mtuOfUnknownInterface()
{
    LogCapture capture(LogCapture::Swallow);
    // Index 0 is never assigned to a network interface, so the call returns -1 and warns.
    QCOMPARE(Utils::setInterfaceMtu(0, 1400), -1);
    QCOMPARE(capture.messages(QtWarningMsg), QStringList{QStringLiteral("Utils: No network interface with index 0")});
}

void TestUtils::countryFlagSource_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("warnings");

    const QString unknown = QStringLiteral("qrc:/resources/icons/flags/unknown.png");
    // The code is lower-cased to form the resource file name.
    QTest::newRow("upper case code") << "DE" << "qrc:/resources/icons/flags/de.png" << QStringList{};
    QTest::newRow("empty") << "" << unknown << QStringList{};
    // The section rows "*1" and "*2" map to the unknown flag silently, while an unlisted code such
    // as "ZZ" also logs a warning.
    QTest::newRow("section row *1") << "*1" << unknown << QStringList{};
    QTest::newRow("section row *2") << "*2" << unknown << QStringList{};
    QTest::newRow("unlisted code") << "ZZ" << unknown << QStringList{"Utils: Resource for country 'ZZ' does not exist"};
}

void TestUtils::countryFlagSource()
{
    QFETCH(QString, code);
    QFETCH(QString, source);
    QFETCH(QStringList, warnings);

    LogCapture capture(LogCapture::Swallow);
    QCOMPARE(Utils::countryFlagSource(code), source);
    QCOMPARE(capture.messages(QtWarningMsg), warnings);
}

// QTEST_GUILESS_MAIN creates the QCoreApplication that applicationDirPath and applicationPid
// depend on.
QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
