/*
 * Exercises the VpnClient base through TestEngine: state changes and their signal, byte counters,
 * the temporary config made from a template, the additional-data placeholder, the engine log path
 * and the process check. initTestCase runs first and sets up two things that last for the whole
 * run. It points XDG_DATA_HOME at a temporary folder before Logger is used, and it creates the
 * ServiceController the engine's process needs. Each test builds its own engine, and config files
 * are expected to live only as long as the engine that made them.
 */
#include "logcapture.h"
#include "servicecontroller.h"
#include "testengine.h"

#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The engine base, through the smallest engine that can be built on it.
class TestVpnClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void newEngineIgnoresItsOwnState();
    void stateChangeIsLoggedAndReportedOnce();
    void statisticsAreReportedEveryTime();
    void prepareConfigFillsATemporaryCopy();
    void configFileGoesWithTheEngine();
    void prepareConfigFailures_data();
    void prepareConfigFailures();
    void insertAdditionalData_data();
    void insertAdditionalData();
    void engineLogLiesBesideTheApplicationLog();
    void isProcessRunningLooksAtTheProcessList();

private:
    // The fake data home; QTemporaryDir removes the folder and everything in it when the test
    // object is destroyed.
    QTemporaryDir m_home;
    std::unique_ptr<ServiceController> m_controller;
};

void TestVpnClient::initTestCase()
{
    // The application log goes below a folder whose name holds "-app" too.
    QVERIFY(m_home.isValid());
    const QString dataHome = m_home.filePath(QStringLiteral("user-app-data"));
    QVERIFY(QDir().mkpath(dataHome));
    // Set before the first Logger::instance() call in this test, whose log path
    // engineLogLiesBesideTheApplicationLog checks later.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    QVERIFY(!Logger::instance()->logFilePath().isEmpty());
    // The engine's network-tool process needs a service link; this one never connects.
    m_controller = std::make_unique<ServiceController>(false);
}

void TestVpnClient::newEngineIgnoresItsOwnState()
{
    TestEngine engine;
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;

    QCOMPARE(engine.state(), ConnectionState::Disconnected);
    // The engine already has this state, so the call must neither emit nor log.
    engine.setState(ConnectionState::Disconnected);
    QCOMPARE(changed.count(), 0);
    QVERIFY(log.lines().isEmpty());
}

void TestVpnClient::stateChangeIsLoggedAndReportedOnce()
{
    TestEngine engine;
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;

    engine.setState(ConnectionState::Connecting);
    QCOMPARE(engine.state(), ConnectionState::Connecting);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("info: TestEngine: ========== CONNECTING ==========")});
    QCOMPARE(changed.count(), 1);
    // Signal arguments by position: 0 is the state, 1 the message, 2 the flag given third to
    // setState, 3 another text. In the error case the test expects the message repeated at 3.
    QCOMPARE(changed.at(0).at(0).value<ConnectionState::Id>(), ConnectionState::Connecting);
    QCOMPARE(changed.at(0).at(2).toBool(), false);

    // Same state with a new text and flag: no signal and no new log line, so only the state
    // decides whether anything is reported.
    engine.setState(ConnectionState::Connecting, QStringLiteral("again"), true);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(log.lines().size(), 1);

    engine.setState(ConnectionState::Error, QStringLiteral("Auth failed"), true);
    QCOMPARE(changed.count(), 2);
    const QList<QVariant> error = changed.at(1);
    QCOMPARE(error.at(0).value<ConnectionState::Id>(), ConnectionState::Error);
    QCOMPARE(error.at(1).toString(), QStringLiteral("Auth failed"));
    QCOMPARE(error.at(2).toBool(), true);
    QCOMPARE(error.at(3).toString(), QStringLiteral("Auth failed"));
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("TestEngine: ========== ERROR ==========")));
}

void TestVpnClient::statisticsAreReportedEveryTime()
{
    TestEngine engine;
    QSignalSpy counts(&engine, &VpnClient::byteCountChanged);
    ConnectionStatistics statistics;
    // 5000000000 is above the 32-bit limit of 4294967296, so the spy's values must come through as
    // 64-bit numbers.
    statistics.received = 5000000000ULL;
    statistics.sent = 42;

    engine.setStatistics(statistics);
    // Unlike setState, identical values are reported again; each call emits once.
    engine.setStatistics(statistics);

    QCOMPARE(counts.count(), 2);
    QCOMPARE(counts.at(1).at(0).toULongLong(), 5000000000ULL);
    QCOMPARE(counts.at(1).at(1).toULongLong(), 42ULL);
    QCOMPARE(engine.statistics().received, 5000000000ULL);
}

void TestVpnClient::prepareConfigFillsATemporaryCopy()
{
    TestEngine engine;
    ConnectionParameters parameters;
    parameters.server = QStringLiteral("10.1.2.3");
    parameters.port = 1194;
    engine.setConnectionParameters(parameters);

    QVERIFY(engine.prepareConfig());

    const QString path = engine.configFilePath();
    QVERIFY(QFileInfo(path).isAbsolute());
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QFile file(path);
    // The expected bytes start with the server and port from the parameters. The mixed \n and \r\n
    // endings must come through unchanged, and the non-ASCII letter must be a single byte.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read as UTF-8, written as Latin-1.
    QCOMPARE(file.readAll(), QByteArray("remote 10.1.2.3 1194\nverb 3\r\nmute 10\r\n\n# Z\xfcrich\n"));
}

void TestVpnClient::configFileGoesWithTheEngine()
{
    auto engine = std::make_unique<TestEngine>();
    QVERIFY(engine->prepareConfig());
    const QString first = engine->configFilePath();
    QVERIFY(QFile::exists(first));

    // A second prepare must give a new path and delete the first file, so the engine keeps only
    // its latest copy.
    QVERIFY(engine->prepareConfig());
    const QString second = engine->configFilePath();
    QVERIFY(second != first);
    QVERIFY(!QFile::exists(first));
    QVERIFY(QFile::exists(second));

    // Destroying the engine removes its current file too.
    engine.reset();
    QVERIFY(!QFile::exists(second));
}

void TestVpnClient::prepareConfigFailures_data()
{
    QTest::addColumn<QString>("templatePath");
    QTest::addColumn<QStringList>("criticalLines");

    // An empty template path fails without any critical line. A missing resource logs two critical
    // lines, first from Utils and then from the engine.
    QTest::newRow("no template") << QString() << QStringList();
    QTest::newRow("template missing")
        << ":/engine-test/missing.conf"
        << QStringList{QStringLiteral("critical: Utils: Cannot read local temporary file for path ':/engine-test/missing.conf'"),
                       QStringLiteral("critical: TestEngine: Config does not exist or empty!")};
}

void TestVpnClient::prepareConfigFailures()
{
    QFETCH(QString, templatePath);
    QFETCH(QStringList, criticalLines);

    TestEngine engine;
    engine.templatePath = templatePath;
    LogCapture log;

    // After a failure the engine reports no config path at all, not a stale one.
    QVERIFY(!engine.prepareConfig());
    QCOMPARE(engine.configFilePath(), QString());
    // Only critical lines are compared, so lines the engine logs at other levels do not matter.
    QCOMPARE(log.lines().filter(QStringLiteral("critical: ")), criticalLines);
}

void TestVpnClient::insertAdditionalData_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");

    // Each line gets \r\n, the last one too, and the block replaces the placeholder: "x" + "a\r\n"
    // + "b\r\n" + "y".
    QTest::newRow("two lines") << QStringList{"a", "b"} << "x<ADDITIONAL_DATA>y" << "xa\r\nb\r\ny";
    // With no lines the placeholder is removed, not left in the text.
    QTest::newRow("no lines") << QStringList() << "x<ADDITIONAL_DATA>y" << "xy";
    QTest::newRow("every placeholder") << QStringList{"a"} << "<ADDITIONAL_DATA>|<ADDITIONAL_DATA>"
                                       << "a\r\n|a\r\n";
    QTest::newRow("case-sensitive") << QStringList{"a"} << "<additional_data>" << "<additional_data>";
}

void TestVpnClient::insertAdditionalData()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, text);
    QFETCH(QString, result);
    // Static, and it edits text in place.
    VpnClient::insertAdditionalData(lines, text);
    QCOMPARE(text, result);
}

void TestVpnClient::engineLogLiesBesideTheApplicationLog()
{
    const QFileInfo applicationLog(Logger::instance()->logFilePath());
    QVERIFY(applicationLog.fileName().endsWith(QStringLiteral("-app.log")));
    QVERIFY(applicationLog.absolutePath().contains(QStringLiteral("-app")));

    // The name swaps -app.log for -vpn.log in the same folder, so x-app.log gives x-vpn.log.
    // Because the folder name also holds "-app", the swap must touch only the file name.
    const QFileInfo engineLog(VpnClient::engineLogFilePath());
    QCOMPARE(engineLog.absolutePath(), applicationLog.absolutePath());
    QCOMPARE(engineLog.fileName(), applicationLog.fileName().replace(QStringLiteral("-app.log"), QStringLiteral("-vpn.log")));
}

void TestVpnClient::isProcessRunningLooksAtTheProcessList()
{
    TestEngine engine;
    // With its default program the new engine is expected to find it running; pointing programPath
    // at a file that does not exist must make the check false.
    QVERIFY(engine.isProcessRunning());
    engine.programPath = QDir(QDir::tempPath()).filePath(QStringLiteral("no-such-program-4711"));
    QVERIFY(!engine.isProcessRunning());
}

QTEST_GUILESS_MAIN(TestVpnClient)
#include "tst_vpnclient.moc"
