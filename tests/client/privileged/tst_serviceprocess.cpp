/*
 * Checks how ServiceMessage parses reports and how ServiceProcess handles them and builds its
 * start command, all without a service. ServiceMessage::parse turns a report such as
 * "finished:pid,code,name" into a kind, a value and a name. ServiceProcess follows only reports
 * that carry its own name: it changes its state and emits started, finished or error. Reports are
 * delivered by emitting processOutput on a ServiceController made with false, so no connection is
 * involved. The start command quotes every argument, and an argument holding a double quote makes
 * start refuse.
 */
#include "logcapture.h"
#include "servicecontroller.h"
#include "servicemessage.h"
#include "serviceprocess.h"

#include <QSignalSpy>
#include <QtTest>

// Needed so the Kind enum can be a QTest data column.
Q_DECLARE_METATYPE(ServiceMessage::Kind)

// How a ServiceProcess reads the service's reports and builds its start command,
// without a service: the reports are handed to the (inert) controller's signal.
class TestServiceProcess : public QObject
{
    Q_OBJECT

private slots:
    void parsesServiceMessages_data();
    void parsesServiceMessages();
    void followsReportsAboutItsName_data();
    void followsReportsAboutItsName();
    void quotesEveryArgument_data();
    void quotesEveryArgument();
    void refusesArgumentsTheCommandCannotCarry();
};

void TestServiceProcess::parsesServiceMessages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ServiceMessage::Kind>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");

    using K = ServiceMessage::Kind;
    // The text after the colon splits at commas into a first field, the value and the name:
    // "started:4711,0,openvpn" gives value 0 and name openvpn.
    QTest::newRow("started") << "started:4711,0,openvpn" << K::Started << 0 << "openvpn";
    QTest::newRow("finished with code") << "finished:4711,3,dns" << K::Finished << 3 << "dns";
    QTest::newRow("crashed program, negative code")
        << "finished:4711,-1073741819,openvpn" << K::Finished << -1073741819 << "openvpn";
    QTest::newRow("killed by a signal") << "finished:4711,-9,wireguard-service" << K::Finished << -9
                                        << "wireguard-service";
    // A value that is not a number reads as 0; the message is still accepted as Finished.
    QTest::newRow("code not a number") << "finished:4711,x1,dns" << K::Finished << 0 << "dns";
    // With a single field, that field is the name and the value stays 0.
    QTest::newRow("single field is the name") << "finished:dns" << K::Finished << 0 << "dns";
    // Reports other than started and finished, here an error report, give Kind::None.
    QTest::newRow("error report") << "error:1700000000,process already running" << K::None << 0 << "";
    QTest::newRow("prefix is case-sensitive") << "Started:4711,0,openvpn" << K::None << 0 << "";
}

void TestServiceProcess::parsesServiceMessages()
{
    QFETCH(QString, text);
    QFETCH(ServiceMessage::Kind, kind);
    QFETCH(int, value);
    QFETCH(QString, name);

    const ServiceMessage message = ServiceMessage::parse(text);
    QCOMPARE(message.kind, kind);
    // Value and name are not checked for messages of kind None.
    if (kind == ServiceMessage::Kind::None)
        return;
    QCOMPARE(message.value, value);
    QCOMPARE(message.name, name);
}

void TestServiceProcess::followsReportsAboutItsName_data()
{
    QTest::addColumn<bool>("startFirst");
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("value");

    // No report: state 1 means the start was requested but not yet confirmed.
    QTest::newRow("start requested") << true << "" << 1 << "" << 0;
    QTest::newRow("started") << true << "started:10,0,tool" << 2 << "started" << 0;
    // A started report with a non-zero value means the start failed: the state goes back to 0 and
    // error carries the value.
    QTest::newRow("start failed") << true << "started:10,5,tool" << 0 << "error" << 5;
    QTest::newRow("finished") << true << "finished:10,3,tool" << 0 << "finished" << 3;
    QTest::newRow("crashed") << true << "finished:10,-11,tool" << 0 << "finished" << -11;
    // A finished report is followed even when no start was requested.
    QTest::newRow("finished without a start") << false << "finished:10,0,tool" << 0 << "finished" << 0;
    // A report for another name leaves the state at 1 and emits nothing.
    QTest::newRow("another program") << true << "started:10,0,killswitch" << 1 << "" << 0;
    QTest::newRow("service error is not evaluated") << true << "error:1700000000,unknown error" << 1 << "" << 0;
}

void TestServiceProcess::followsReportsAboutItsName()
{
    QFETCH(bool, startFirst);
    QFETCH(QString, report);
    QFETCH(int, state);
    QFETCH(QString, signal);
    QFETCH(int, value);

    // Emitting its processOutput signal below is how the reports reach process.
    ServiceController controller(false);
    ServiceProcess process(QStringLiteral("tool"));
    QSignalSpy started(&process, &ServiceProcess::started);
    QSignalSpy finished(&process, &ServiceProcess::finished);
    QSignalSpy error(&process, &ServiceProcess::error);

    if (startFirst)
        process.start({QStringLiteral("/opt/corvale/tool")});
    if (!report.isEmpty())
        emit controller.processOutput(report);

    QCOMPARE(process.state(), state);
    QCOMPARE(started.count(), signal == QLatin1String("started") ? 1 : 0);
    QCOMPARE(finished.count(), signal == QLatin1String("finished") ? 1 : 0);
    QCOMPARE(error.count(), signal == QLatin1String("error") ? 1 : 0);
    if (signal == QLatin1String("finished"))
        QCOMPARE(finished.first().first().toInt(), value);
    if (signal == QLatin1String("error"))
        QCOMPARE(error.first().first().toInt(), value);
}

void TestServiceProcess::quotesEveryArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command");

    QTest::newRow("program only") << QStringList{"/opt/corvale/killswitch"} << R"(start: "/opt/corvale/killswitch")";
    QTest::newRow("spaces stay inside the quotes")
        << QStringList{"/opt/my vpn/openvpn", "--config", "a b.ovpn"}
        << R"(start: "/opt/my vpn/openvpn" "--config" "a b.ovpn")";
    // An empty argument still becomes a pair of quotes, so it keeps its place among the arguments.
    QTest::newRow("empty argument") << QStringList{"/opt/corvale/killswitch", "enable", "all", "10.0.0.1", ""}
                                    << R"(start: "/opt/corvale/killswitch" "enable" "all" "10.0.0.1" "")";
}

void TestServiceProcess::quotesEveryArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);
    QCOMPARE(ServiceProcess::startCommandText(arguments), command);
}

void TestServiceProcess::refusesArgumentsTheCommandCannotCarry()
{
    // A server address from outside must not turn into further arguments of a
    // privileged program.
    ServiceController controller(false);
    ServiceProcess process(QStringLiteral("killswitch"));
    LogCapture log;

    process.start({QStringLiteral("/opt/corvale/killswitch"), QStringLiteral("enable"), QStringLiteral("all"),
                   QStringLiteral("10.0.0.1\" \"disable")});

    // The start is refused before anything is sent: the state stays 0 and one critical line names
    // the argument.
    QCOMPARE(process.state(), 0);
    QVERIFY(log.has(QStringLiteral("critical"),
                    QStringLiteral("killswitch: Argument 3 contains a double quote, the start is refused")));
}

QTEST_GUILESS_MAIN(TestServiceProcess)
#include "tst_serviceprocess.moc"
