#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The logger is process-wide and lives until exit, so every case runs it in a
// small program of its own (logwriter) against a temporary data folder.
class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheNewestLogFiles();
    void writesSimplifiedMessages_data();
    void writesSimplifiedMessages();
    void twoStartsInOneSecondShareAFile();
    void dnsToolAppendsToOneFile();
    void dnsToolLeavesPlantedLogPathsAlone_data();
    void dnsToolLeavesPlantedLogPathsAlone();
    void dnsRotationSkipsLinksAndOtherUsersFiles();
    void goesOnWithoutAFolder();

private:
    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Runs the client's copy with XDG_DATA_HOME at dataHome, or the dns tool's
    // copy with its shared data folder at dataHome.
    static Run runWriter(const QString &program, const QString &dataHome, const QStringList &commands);
    static QStringList fileLines(const QString &path);
};

// What another user has put at the dns tool's log path before it starts.
enum class Planted { LinkToFile, DanglingLink, HardLink, OtherUsersFile, NamedPipe };
Q_DECLARE_METATYPE(Planted)

namespace {

// "2024-01-02 03:04:05<TAB>level<TAB>message"
const QRegularExpression kLinePattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t(\\w+)\\t(.*)$"));

void createFileAged(const QString &path, int minutesOld)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old\n");
    file.flush(); // a later flush would stamp the file with the current time again
    const QDateTime time = QDateTime::currentDateTime().addSecs(-60 * minutesOld);
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// The dns tool's shared folder: every user may create files in it.
bool makeShared(const QString &folder)
{
    return ::chmod(QFile::encodeName(folder).constData(), 01777) == 0;
}

QString dnsLogPath(const QString &folder)
{
    return folder + QLatin1Char('/') + QFileInfo(QStringLiteral(LOGWRITER_DNS)).baseName() + QStringLiteral(".log");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const uid_t kNobody = 65534;

bool giveToNobody(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
}

// The messages of the lines, each as "level<TAB>message", checking the time stamp.
QStringList messagesOf(const QStringList &lines)
{
    QStringList messages;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = kLinePattern.match(line);
        if (!match.hasMatch())
            return {QStringLiteral("malformed line: ") + line};
        messages << match.captured(1) + QLatin1Char('\t') + match.captured(2);
    }
    return messages;
}

} // namespace

TestLogger::Run TestLogger::runWriter(const QString &program, const QString &dataHome, const QStringList &commands)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("CORVALE_SHARED_DATA_FOLDER"), dataHome);
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    process.setProcessEnvironment(environment);
    process.start(program, commands);
    Run run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QStringList TestLogger::fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestLogger::keepsTheNewestLogFiles()
{
    QTemporaryDir home;
    const QString logs = home.filePath(QStringLiteral("Corvale/logs"));
    QVERIFY(QDir().mkpath(logs));

    // Twelve logs of earlier runs, 12 to 1 minutes old, application and VPN logs alike.
    QStringList keptLogs;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("2023-07-09_14-05-%1-%2.log").arg(i, 2, 10, QLatin1Char('0')).arg(i % 2 ? "vpn" : "app");
        createFileAged(logs + QLatin1Char('/') + name, 12 - i);
        if (i >= 3)
            keptLogs << name;
    }
    // Files whose whole suffix is not "log" are neither counted nor removed,
    // whether they are the newest or the oldest.
    createFileAged(logs + QStringLiteral("/a.b.log"), 0);
    createFileAged(logs + QStringLiteral("/z.old.log"), 100);
    createFileAged(logs + QStringLiteral("/notes.txt"), 100);
    QVERIFY(QDir(logs).mkdir(QStringLiteral("archive.log")));

    const Run run = runWriter(QStringLiteral(LOGWRITER), home.path(), {QStringLiteral("path")});
    QCOMPARE(run.exitCode, 0);
    const QFileInfo newFile(run.out);
    QCOMPARE(newFile.absolutePath(), QFileInfo(logs).absoluteFilePath());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-app\\.log$")).match(newFile.fileName()).hasMatch(),
             qPrintable(newFile.fileName()));

    QStringList expected = keptLogs;
    expected << newFile.fileName() << QStringLiteral("a.b.log") << QStringLiteral("z.old.log") << QStringLiteral("notes.txt")
             << QStringLiteral("archive.log");
    expected.sort();
    QCOMPARE(QDir(logs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), expected);
}

void TestLogger::writesSimplifiedMessages_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("expected");

    const QString clipboard = QStringLiteral("Retrying to obtain clipboard.");
    QTest::newRow("object name prefix") << QStringList{"log", "VpnCore", "Connected to server"}
                                        << QStringList{"info\tVpnCore: Connected to server"};
    QTest::newRow("header in upper case") << QStringList{"header", "VpnCore", "Kill switch event!"}
                                          << QStringList{"info\tVpnCore: ========== KILL SWITCH EVENT! =========="};
    QTest::newRow("level word") << QStringList{"warn", "Theme: missing"} << QStringList{"warning\tTheme: missing"};
    QTest::newRow("white space only") << QStringList{"raw", " \n \t\n  "} << QStringList{};
    QTest::newRow("two lines become one") << QStringList{"raw", "  two \n\n   words  \n"} << QStringList{"info\ttwo words"};
    QTest::newRow("clipboard noise") << QStringList{"raw", "QXcbClipboard: " + clipboard + " (2)", "log", "Next", "kept"}
                                     << QStringList{"info\tNext: kept"};
    QTest::newRow("clipboard noise differs in case") << QStringList{"raw", clipboard.toLower()}
                                                     << QStringList{"info\t" + clipboard.toLower()};
}

void TestLogger::writesSimplifiedMessages()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, expected);

    QTemporaryDir home;
    const Run run = runWriter(QStringLiteral(LOGWRITER), home.path(), commands + QStringList{QStringLiteral("path")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(QFileInfo::exists(run.out));
    QCOMPARE(messagesOf(fileLines(run.out)), expected);
    // Nothing goes to the default output once the file is open.
    QCOMPARE(run.err, QString());
}

void TestLogger::twoStartsInOneSecondShareAFile()
{
    // The file name holds the start time to the second; two runs either side of
    // a second boundary get two files, so try again until both land in one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTemporaryDir home;
        const Run first = runWriter(QStringLiteral(LOGWRITER), home.path(), {"log", "Run", "first", "path"});
        const Run second = runWriter(QStringLiteral(LOGWRITER), home.path(), {"log", "Run", "second", "path"});
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(second.exitCode, 0);
        if (first.out != second.out)
            continue;
        QCOMPARE(messagesOf(fileLines(first.out)), (QStringList{"info\tRun: first", "info\tRun: second"}));
        return;
    }
    QFAIL("no two runs started within the same second");
}

void TestLogger::dnsToolAppendsToOneFile()
{
    QTemporaryDir shared;
    QVERIFY(makeShared(shared.path()));
    const QString expectedFile = shared.filePath(QFileInfo(QStringLiteral(LOGWRITER_DNS)).baseName() + QStringLiteral(".log"));
    QVERIFY(QFile(shared.filePath(QStringLiteral("dns.dat"))).open(QIODevice::WriteOnly));

    const Run first = runWriter(QStringLiteral(LOGWRITER_DNS), shared.path(), {"log", "DnsManager", "first", "path"});
    const Run second = runWriter(QStringLiteral(LOGWRITER_DNS), shared.path(), {"log", "DnsManager", "second", "path"});
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.out, expectedFile);
    QCOMPARE(second.out, expectedFile);
    QCOMPARE(messagesOf(fileLines(expectedFile)), (QStringList{"info\tDnsManager: first", "info\tDnsManager: second"}));
    QVERIFY(QFileInfo::exists(shared.filePath(QStringLiteral("dns.dat"))));
}

void TestLogger::dnsToolLeavesPlantedLogPathsAlone_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::newRow("link to a file") << Planted::LinkToFile;
    QTest::newRow("link to nothing yet") << Planted::DanglingLink;
    QTest::newRow("second name of a file") << Planted::HardLink;
    QTest::newRow("other user's file") << Planted::OtherUsersFile;
    QTest::newRow("named pipe") << Planted::NamedPipe;
}

// The dns tool runs as root; whatever a user puts at its log path must not make
// it write anywhere. It runs on without a log file instead.
void TestLogger::dnsToolLeavesPlantedLogPathsAlone()
{
    QFETCH(Planted, planted);

    QTemporaryDir shared;
    QTemporaryDir elsewhere;
    QVERIFY(makeShared(shared.path()));
    const QString logPath = dnsLogPath(shared.path());
    QString target = elsewhere.filePath(QStringLiteral("target"));
    const QByteArray original("root:x:0:0:root:/root:/bin/bash\n");

    switch (planted) {
    case Planted::LinkToFile:
        QVERIFY(writeFile(target, original));
        QVERIFY(QFile::link(target, logPath));
        break;
    case Planted::DanglingLink:
        QVERIFY(QFile::link(target, logPath));
        break;
    case Planted::HardLink:
        QVERIFY(writeFile(target, original));
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(logPath).constData()), 0);
        break;
    case Planted::OtherUsersFile:
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        target = logPath;
        QVERIFY(writeFile(target, original));
        QVERIFY(giveToNobody(target));
        break;
    case Planted::NamedPipe:
        QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0666), 0);
        break;
    }
    const Run run = runWriter(QStringLiteral(LOGWRITER_DNS), shared.path(), {"log", "DnsManager", "nameserver 10.6.6.6"});
    QCOMPARE(run.exitCode, 0);

    const bool targetExisted = planted != Planted::DanglingLink && planted != Planted::NamedPipe;
    QCOMPARE(QFileInfo::exists(target), targetExisted);
    if (targetExisted)
        QCOMPARE(contentOf(target), original);
    // The planted entry is still there as it was.
    const bool plantedLink = planted == Planted::LinkToFile || planted == Planted::DanglingLink;
    QCOMPARE(QFileInfo(logPath).isSymLink(), plantedLink);
    QVERIFY(plantedLink || QFileInfo::exists(logPath));
    // Without a log file the messages go to the default output.
    QVERIFY2(run.err.contains(QStringLiteral("DnsManager: nameserver 10.6.6.6")), qPrintable(run.err));
}

// Anyone may name a file or a link like a log in the shared folder. Rotation
// must neither remove nor count them, or the tool's own logs go early.
void TestLogger::dnsRotationSkipsLinksAndOtherUsersFiles()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");

    QTemporaryDir shared;
    QTemporaryDir elsewhere;
    QVERIFY(makeShared(shared.path()));
    const QString folder = shared.path() + QLatin1Char('/');

    // Twelve of the tool's own logs, 12 to 1 minutes old: the 9 newest stay.
    QStringList expected;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("tool-%1.log").arg(i, 2, 10, QLatin1Char('0'));
        createFileAged(folder + name, 12 - i);
        if (i >= 3)
            expected << name;
    }
    // Planted entries, the newest ones (which would take places among the kept
    // logs) and the oldest ones (which would be removed) alike.
    createFileAged(folder + QStringLiteral("other-new.log"), 0);
    createFileAged(folder + QStringLiteral("other-old.log"), 100);
    QVERIFY(giveToNobody(folder + QStringLiteral("other-new.log")));
    QVERIFY(giveToNobody(folder + QStringLiteral("other-old.log")));
    createFileAged(elsewhere.filePath(QStringLiteral("new.log")), 0);
    createFileAged(elsewhere.filePath(QStringLiteral("old.log")), 100);
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("new.log")), folder + QStringLiteral("link-new.log")));
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("old.log")), folder + QStringLiteral("link-old.log")));
    expected << QStringLiteral("other-new.log") << QStringLiteral("other-old.log") << QStringLiteral("link-new.log")
             << QStringLiteral("link-old.log") << QFileInfo(dnsLogPath(shared.path())).fileName();
    expected.sort();

    const Run run = runWriter(QStringLiteral(LOGWRITER_DNS), shared.path(), {"log", "DnsManager", "started"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QDir(shared.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name), expected);
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files, QDir::Name), (QStringList{"new.log", "old.log"}));
    QCOMPARE(contentOf(elsewhere.filePath(QStringLiteral("old.log"))), QByteArray("old\n"));
}

void TestLogger::goesOnWithoutAFolder()
{
    QTemporaryDir home;
    // A plain file where the log folder should be: the folder cannot be made.
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("Corvale"))));
    QVERIFY(QFile(home.filePath(QStringLiteral("Corvale/logs"))).open(QIODevice::WriteOnly));

    const Run run = runWriter(QStringLiteral(LOGWRITER), home.path(), {"log", "Application", "still running", "open", "path"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains(QStringLiteral("Logger: Log folder does not exists or cannot be created: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Application: still running")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Logger: Can't open openUrl")), qPrintable(run.err));
    QCOMPARE(QFileInfo(home.filePath(QStringLiteral("Corvale/logs"))).size(), 0);
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
