/*
 * Runs ServiceController, ServiceProcess and VpnProcess against a real service that BastionProcess
 * starts inside a network namespace made for each test. init builds the namespace, enters it,
 * prepares the bastion and starts capturing log lines. cleanup removes them in reverse order. The
 * programs the service starts are small shell scripts added with addProgram; the recorder writes
 * its arguments to a file beside itself, so tests can see exactly what arrived. Tests check the
 * client log, the service log and the process signals: connecting, buffering while the service is
 * away, reconnecting, exit codes, quoting, and how reports fan out by name.
 */
#include "bastionprocess.h"
#include "logcapture.h"
#include "netnamespace.h"
#include "servicecontroller.h"
#include "serviceprocess.h"
#include "vpnprocess.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <signal.h>

namespace {

// Upper bound for each wait on a report from the service; most scripts sleep one second, so this
// leaves ample room.
const int reportWaitMs = 10000;

// Writes its arguments, one "[argument]" per line, next to itself.
const QByteArray recorderScript = R"(printf '[%s]\n' "$@" > "$0.args"
sleep 1
)";

// Gives an empty string when the file cannot be opened, so a missing .args file shows up as a
// mismatch with the expected text.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The client's link to the real service, run in a network namespace of its own
// for each test, with small scripts as the programs it starts.
class TestServiceController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectsAtOnceToARunningService();
    void connectsWhenTheServiceComesLater();
    void reconnectsWithoutASecondInit();
    void processReportsStartAndExitCode_data();
    void processReportsStartAndExitCode();
    void argumentsReachTheProgramUnchanged();
    void reportsReachEveryProcessOfTheName();
    void emptyMessageIsNotSent();
    void killAllSendsTheSpecialRequest();

private:
    // Absolute path of a program inside the bastion's folder.
    QString programPath(const QString &relativePath) const { return m_bastion->filePath(relativePath); }
    int requestsInServiceLog(const QString &command) const
    {
        // Counts occurrences of the bracketed request in the service's log text: "init:
        // connection" matches "Request: [init: connection]". Used to show that init is sent
        // exactly once.
        return m_bastion->log().count(QStringLiteral("Request: [%1]").arg(command));
    }

    // Empty when namespaces can be used; otherwise the reason, read once in initTestCase and used
    // by init to skip every test.
    QString m_unavailable;
    std::unique_ptr<NetNamespace> m_namespace;
    std::unique_ptr<BastionProcess> m_bastion;
    std::unique_ptr<LogCapture> m_log;
};

void TestServiceController::initTestCase()
{
    m_unavailable = NetNamespace::unavailableReason();
}

void TestServiceController::init()
{
    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs network namespaces: ") + m_unavailable));
    m_namespace = std::make_unique<NetNamespace>(QStringLiteral("cvsc"));
    QVERIFY2(m_namespace->isValid(), qPrintable(m_namespace->errorString()));
    QVERIFY2(m_namespace->enter(), qPrintable(m_namespace->errorString()));
    m_bastion = std::make_unique<BastionProcess>();
    QVERIFY2(m_bastion->isValid(), qPrintable(m_bastion->errorString()));
    // The capture starts last, so lines logged while the bastion is set up are not in m_log.
    m_log = std::make_unique<LogCapture>();
}

void TestServiceController::cleanup()
{
    // Reverse order of init: the capture goes first and restores the previous message handler
    // before the service and the namespace are torn down.
    m_log.reset();
    m_bastion.reset();
    m_namespace.reset();
}

void TestServiceController::connectsAtOnceToARunningService()
{
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    // Made with true; the engine and process tests use false for a controller that never connects.
    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    QSignalSpy initialStatus(&controller, &ServiceController::initialConnectionStatusChanged);

    // Well before the first reconnection tick: the service takes the handshake
    // as the client sends it (without an Origin header).
    QVERIFY(connected.wait(2000));
    QVERIFY(controller.isConnected());
    QCOMPARE(initialStatus.count(), 1);
    QVERIFY(m_log->has(QStringLiteral("info"), QStringLiteral("ServiceController: Connected to bastion")));
    // QTRY, because the service may write the request to its log after the client already emits
    // connected.
    QTRY_COMPARE(requestsInServiceLog(QStringLiteral("init: connection")), 1);

    // The delayed status report is not a second one.
    QTest::qWait(4000);
    QCOMPARE(initialStatus.count(), 1);
    QCOMPARE(connected.count(), 1);
}

void TestServiceController::connectsWhenTheServiceComesLater()
{
    // The service is not started yet, so the controller's first connection attempt is refused.
    QVERIFY(m_bastion->addProgram(QStringLiteral("recorder"), recorderScript));
    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    QSignalSpy initialStatus(&controller, &ServiceController::initialConnectionStatusChanged);

    // The refused first attempt is the status.
    QTRY_COMPARE_WITH_TIMEOUT(initialStatus.count(), 1, 2000);
    QVERIFY(m_log->contains(QStringLiteral("ServiceController: Socket error:")));
    QCOMPARE(connected.count(), 0);

    // A command given now waits for the connection.
    ServiceProcess process(QStringLiteral("recorder"));
    QSignalSpy started(&process, &ServiceProcess::started);
    QSignalSpy finished(&process, &ServiceProcess::finished);
    process.start({programPath(QStringLiteral("recorder")), QStringLiteral("given while away")});
    // States used here: 0 idle, 1 start requested, 2 started. The state becomes 1 at once even
    // though the service has heard nothing, and the command waits in the buffer.
    QCOMPARE(process.state(), 1);
    QVERIFY(m_log->contains(QStringLiteral("data will be buffered")));

    // Ten seconds are long enough for at least one reconnect attempt while the service is still
    // down, as the Reopen warning shows.
    QTest::qWait(10000);
    QVERIFY(m_log->has(QStringLiteral("warning"), QStringLiteral("ServiceController: Reopen connection")));
    // Starting the service now lets a later reconnect succeed and send the buffered start.
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));

    QVERIFY(started.wait(reportWaitMs));
    QCOMPARE(process.state(), 2);
    QVERIFY(finished.wait(reportWaitMs));
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(process.state(), 0);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(initialStatus.count(), 1);
    // The argument reached the script intact after waiting in the buffer.
    QCOMPARE(readFile(programPath(QStringLiteral("recorder.args"))), QStringLiteral("[given while away]\n"));
    QVERIFY(m_log->contains(QStringLiteral("ServiceController: Save data in buffer: start: ")));

    // The service heard the init first, then the kept command.
    const QString serviceLog = m_bastion->log();
    const int init = serviceLog.indexOf(QStringLiteral("Request: [init: connection]"));
    const int start = serviceLog.indexOf(QStringLiteral("Request: [start: "));
    QVERIFY(init >= 0);
    // start > init shows that the buffered command went out only after the init; the other order
    // would put start first.
    QVERIFY(start > init);
}

void TestServiceController::reconnectsWithoutASecondInit()
{
    QVERIFY(m_bastion->addProgram(QStringLiteral("recorder"), recorderScript));
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    QSignalSpy disconnected(&controller, &ServiceController::disconnected);
    QVERIFY(connected.wait(2000));
    QTRY_COMPARE(requestsInServiceLog(QStringLiteral("init: connection")), 1);

    // The service closes its connections as it ends: the client keeps running
    // its event loop meanwhile, as it does when the service is stopped.
    QVERIFY(::kill(static_cast<pid_t>(m_bastion->pid()), SIGTERM) == 0);
    QVERIFY(disconnected.wait(reportWaitMs));
    // Waits up to 15 seconds for the process itself to end before the same bastion is started
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(!m_bastion->isRunning(), 15000);
    QVERIFY(!controller.isConnected());
    QVERIFY(m_log->has(QStringLiteral("critical"), QStringLiteral("ServiceController: Connection lost")));

    const QString logBeforeRestart = m_bastion->log();
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    QVERIFY(connected.wait(reportWaitMs));
    // Still one disconnect: reconnecting must not count as another one.
    QCOMPARE(disconnected.count(), 1);

    // Messages flow again over the new connection.
    ServiceProcess process(QStringLiteral("recorder"));
    QSignalSpy finished(&process, &ServiceProcess::finished);
    process.start({programPath(QStringLiteral("recorder")), QStringLiteral("after restart")});
    QVERIFY(finished.wait(reportWaitMs));

    const QString serviceLog = m_bastion->log();
    // The bastion log is expected to keep the first run's text at its start, so the second run is
    // what follows it. If the log does not start that way, the whole log is checked instead.
    const QString logOfSecondRun =
        serviceLog.startsWith(logBeforeRestart) ? serviceLog.mid(logBeforeRestart.size()) : serviceLog;
    QVERIFY(logOfSecondRun.contains(QStringLiteral("Request: [start: ")));
    // The controller sent init on its first connection; the test expects no repeat after the
    // restart.
    QVERIFY(!logOfSecondRun.contains(QStringLiteral("init: connection")));
}

void TestServiceController::processReportsStartAndExitCode_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<int>("exitCode");

    // Exit codes 0 and 3 must come back as given. A script that kills itself with SIGKILL has no
    // exit code, so for it the test only demands a non-zero report.
    QTest::newRow("success") << QByteArray("sleep 1\nexit 0\n") << false << 0;
    QTest::newRow("failure") << QByteArray("sleep 1\nexit 3\n") << false << 3;
    QTest::newRow("killed by a signal") << QByteArray("sleep 1\nkill -KILL $$\n") << true << 0;
}

void TestServiceController::processReportsStartAndExitCode()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, crashes);
    QFETCH(int, exitCode);

    QVERIFY(m_bastion->addProgram(QStringLiteral("worker"), script));
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    QVERIFY(connected.wait(2000));

    ServiceProcess process(QStringLiteral("worker"));
    QSignalSpy started(&process, &ServiceProcess::started);
    QSignalSpy finished(&process, &ServiceProcess::finished);
    QSignalSpy error(&process, &ServiceProcess::error);
    process.start({programPath(QStringLiteral("worker"))});
    QCOMPARE(process.state(), 1);

    QVERIFY(started.wait(reportWaitMs));
    QCOMPARE(process.state(), 2);
    QVERIFY(finished.wait(reportWaitMs));
    QCOMPARE(process.state(), 0);
    // A non-zero exit is expected to arrive as finished, not as error.
    QCOMPARE(error.count(), 0);
    const int reported = finished.first().first().toInt();
    if (crashes)
        QVERIFY2(reported != 0, "a crash must not look like success");
    else
        QCOMPARE(reported, exitCode);
}

void TestServiceController::argumentsReachTheProgramUnchanged()
{
    // A folder with a space in its name checks that the program path travels as one argument.
    const QString recorder = QStringLiteral("with space/recorder");
    QVERIFY(m_bastion->addProgram(recorder, recorderScript));
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    QVERIFY(connected.wait(2000));

    ServiceProcess process(QStringLiteral("recorder"));
    QSignalSpy finished(&process, &ServiceProcess::finished);
    // The phrase, the empty string and the apostrophe must each reach the script as one unchanged
    // argument: [two words], [], [it's].
    process.start({programPath(recorder), QStringLiteral("two words"), QString(), QStringLiteral("it's")});
    QVERIFY(finished.wait(reportWaitMs));

    QCOMPARE(readFile(programPath(recorder + QStringLiteral(".args"))), QStringLiteral("[two words]\n[]\n[it's]\n"));
    // The log names the program without its folder.
    const QStringList sent = m_log->lines().filter(QStringLiteral("ServiceController: Send data: [start"));
    QCOMPARE(sent.size(), 1);
    QVERIFY2(!sent.first().contains(m_bastion->folder()), qPrintable(sent.first()));
}

void TestServiceController::reportsReachEveryProcessOfTheName()
{
    QVERIFY(m_bastion->addProgram(QStringLiteral("worker"), "sleep 1\nexit 4\n"));
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    QVERIFY(connected.wait(2000));

    // Two objects share the name worker and one has another name; only starter sends a start.
    ServiceProcess starter(QStringLiteral("worker"));
    ServiceProcess sameName(QStringLiteral("worker"));
    ServiceProcess otherName(QStringLiteral("killswitch"));
    QSignalSpy sameNameStarted(&sameName, &ServiceProcess::started);
    QSignalSpy sameNameFinished(&sameName, &ServiceProcess::finished);
    QSignalSpy otherStarted(&otherName, &ServiceProcess::started);
    QSignalSpy otherFinished(&otherName, &ServiceProcess::finished);
    QSignalSpy starterFinished(&starter, &ServiceProcess::finished);

    starter.start({programPath(QStringLiteral("worker"))});
    // The test expects sameName to hold both reports by the time starter has its finished, and
    // otherName to hold none.
    QVERIFY(starterFinished.wait(reportWaitMs));

    QCOMPARE(sameNameStarted.count(), 1);
    QCOMPARE(sameNameFinished.count(), 1);
    // 4 is the exit code of the worker script.
    QCOMPARE(sameNameFinished.first().first().toInt(), 4);
    QCOMPARE(otherStarted.count(), 0);
    QCOMPARE(otherFinished.count(), 0);
    QCOMPARE(otherName.state(), 0);
}

void TestServiceController::emptyMessageIsNotSent()
{
    QVERIFY(m_bastion->addProgram(QStringLiteral("worker"), "exit 0\n"));
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    QSignalSpy disconnected(&controller, &ServiceController::disconnected);
    QVERIFY(connected.wait(2000));

    // An empty command is refused on the client side and logged at info level, without being sent.
    controller.send(QString());
    QVERIFY(m_log->has(QStringLiteral("info"), QStringLiteral("ServiceController: Invalid command")));

    // An empty frame would end the connection on the service's side; the next
    // command still goes through on the same one.
    ServiceProcess process(QStringLiteral("worker"));
    QSignalSpy started(&process, &ServiceProcess::started);
    process.start({programPath(QStringLiteral("worker"))});
    QVERIFY(started.wait(reportWaitMs));
    // No disconnect and still a single connect: the connection survived the refused empty command.
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(connected.count(), 1);
}

void TestServiceController::killAllSendsTheSpecialRequest()
{
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    QVERIFY(connected.wait(2000));

    VpnProcess openvpn(QStringLiteral("openvpn"));
    // killAll is expected to leave the state at 0 and to make the service log its special request
    // for the name.
    openvpn.killAll();
    QCOMPARE(openvpn.state(), 0);
    QTRY_VERIFY(m_bastion->log().contains(QStringLiteral("Special request to terminate openvpn")));
}

QTEST_GUILESS_MAIN(TestServiceController)
#include "tst_servicecontroller.moc"
