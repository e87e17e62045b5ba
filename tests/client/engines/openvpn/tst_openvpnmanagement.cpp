/*
 * Tests the OpenVPN engine's management-interface handling by having a plain TCP socket play
 * openvpn and by emitting the service's process reports directly. initTestCase must run first: it
 * enters the namespace, points the program, data and shared folders at a temporary directory
 * through environment variables, runs a copy of sleep as openvpn, writes a stunnel script, picks
 * one loopback port and creates the shared ServiceController. Each test builds a ReplayClient on
 * that port and calls launch, which starts it, plays the service's "started" report and connects
 * the peer. replay then feeds a recorded transcript and checks each answer, and reportFromService
 * plays openvpn's end. Tests that change the shared environment variable, the sleep process or the
 * controller put them back with qScopeGuard.
 */
#include "logcapture.h"
#include "managementtranscript.h"
#include "netnamespace.h"
#include "servicecontroller.h"

#include "logger.h"
#include "openvpnclient.h"
#include "stunnel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Appears verbatim in the "username 'Auth' corvale-test" answer expected in
// credentialQueriesAfterStop_data, so the two must change together.
const QString userName = QStringLiteral("corvale-test");
// The test provider's password: a double quote and a backslash in it.
const QString password = QStringLiteral("pa\"ss\\word");
// The engine's text for a refused login; refusedLogin expects it in the Error emission and again
// in the Disconnected emission after openvpn's end.
const QString loginFailure = QStringLiteral("Error: Wrong Username/Password");
// Logged only when the engine gives up waiting for the service's end report; connectDialogue
// checks that its presence equals the negation of endReported.
const QString timeoutLine =
    QStringLiteral("info: OpenVpnClient: Timeout while waiting for notification from openvpn process..");
// A current greeting; the engine answers each greeting with "state on\nlog on\n", so tests write
// it last and treat that answer as proof that everything sent before it has been handled.
const QByteArray greeting = ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n";

// Maps a transcript name to its recorded file, e.g. "udp-connect" gives CORVALE_SOURCE_DIR
// followed by "/tests/e2e/data/openvpn-management-udp-connect.txt".
QString transcriptPath(const QString &name)
{
    // CORVALE_SOURCE_DIR is a string literal macro, joined to the rest of the path at compile
    // time.
    return QStringLiteral(CORVALE_SOURCE_DIR "/tests/e2e/data/openvpn-management-%1.txt").arg(name);
}

// Asks the system for an unused loopback port; returns 0 when none can be had, which initTestCase
// rejects.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose; the probe closes when it leaves scope, freeing the port for
    // the engine.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The first argument of one connectionStateChanged emission as a state id; index must be below
// spy.size().
ConnectionState::Id stateAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<ConnectionState::Id>();
}

// All recorded states in emission order, so a whole sequence can be compared with one QCOMPARE.
QList<ConnectionState::Id> states(const QSignalSpy &spy)
{
    QList<ConnectionState::Id> result;
    for (int i = 0; i < spy.size(); ++i)
        result << stateAt(spy, i);
    return result;
}

// The engine on a free port instead of the fixed one, so that the test can
// run beside anything else on this machine.
class ReplayClient : public OpenVpnClient
{
public:
    // The port is set in the constructor, before any start, since every test connects its peer to
    // m_port after starting the engine.
    explicit ReplayClient(quint16 port) { setManagementPort(port); }
};

// What a service link that cannot reach the service keeps for later, in order.
QStringList bufferedCommands(const LogCapture &log)
{
    // Text after this marker is the command the controller kept; e.g. a warning ending in "data
    // will be buffered: start: <kill openvpn>" yields "start: <kill openvpn>".
    const QString marker = QStringLiteral("data will be buffered: ");
    QStringList commands;
    for (const QString &message : log.messages(QtWarningMsg)) {
        const int at = message.indexOf(marker);
        // Only warnings from the ServiceController count; other messages holding the marker are
        // ignored, and the order of the log is kept.
        if (message.startsWith(QStringLiteral("ServiceController: ")) && at >= 0)
            commands << message.mid(at + marker.size());
    }
    return commands;
}

} // namespace

// The OpenVPN engine's side of the management interface, with a plain socket
// playing openvpn from recorded dialogues, and its handling of openvpn's end as
// the service reports it. A copy of sleep stands in the program folder as
// openvpn and runs, so that the engine finds "openvpn" in the process list.
// Everything runs in a network namespace of its own: Stealth needs the fixed
// local port of stunnel free, whatever else runs on this machine.
class TestOpenVpnManagement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startRefuses_data();
    void startRefuses();
    void connectDialogue_data();
    void connectDialogue();
    void refusedLogin_data();
    void refusedLogin();
    void managementLines_data();
    void managementLines();
    void programEnd_data();
    void programEnd();
    void endReportedTwice();
    void destroyingTheEngineEndsTheSession();
    void engineLogSeparatesSessions();
    void startCancelledWhileTheServiceIsAway_data();
    void startCancelledWhileTheServiceIsAway();
    void credentialQueriesAfterStop_data();
    void credentialQueriesAfterStop();
    void stealthCannotStart_data();
    void stealthCannotStart();

private:
    // The default program folder; tests that point CORVALE_PROGRAM_FOLDER elsewhere restore it to
    // this path.
    QString programFolder() const { return m_folder.filePath(QStringLiteral("programs")); }
    // Fixed credentials and server with only protocol, IPv6 and reconnection varying; tests that
    // need another server or password overwrite the field afterwards.
    ConnectionParameters parameters(int protocol, bool ipv6Enabled, bool autoReconnect) const;
    // Starts the engine as the connection core does and connects the peer that
    // plays openvpn; the service has reported openvpn running.
    void launch(ReplayClient &engine, QTcpSocket &peer);
    // The shared controller's processOutput is emitted as if the service had sent it; every test
    // uses the forms "started:4242,0,openvpn" and "finished:4242,<code>,openvpn".
    void reportFromService(const QString &message) { emit m_controller->processOutput(message); }
    // Plays openvpn's lines and checks every answer of the engine, byte for byte.
    void replay(OpenVpnClient &engine, QTcpSocket &peer, const ManagementTranscript &transcript, LogCapture &log);

    // Entered in initTestCase and released last in cleanupTestCase, after the controller.
    std::unique_ptr<NetNamespace> m_namespace;
    // Holds the program folder, the data home and the shared data folder; all are removed with it.
    QTemporaryDir m_folder;
    // The running copy of sleep named openvpn; startCancelledWhileTheServiceIsAway stops it and
    // restarts it on leaving.
    QProcess m_fakeOpenVpn;
    // The controller whose processOutput signal reportFromService emits; replaced with a new one
    // by startCancelledWhileTheServiceIsAway.
    std::unique_ptr<ServiceController> m_controller;
    // One port for every engine of every test; each ReplayClient is destroyed at the end of its
    // test, so the port is free again for the next one.
    quint16 m_port = 0;
};

void TestOpenVpnManagement::initTestCase()
{
    SKIP_WITHOUT_NAMESPACES();
    // The process itself enters the namespace, so every socket and child process made afterwards
    // lives there.
    m_namespace = std::make_unique<NetNamespace>(QStringLiteral("cvmgmt"));
    QVERIFY2(m_namespace->isValid(), qPrintable(m_namespace->errorString()));
    QVERIFY2(m_namespace->enter(), qPrintable(m_namespace->errorString()));
    QVERIFY(m_folder.isValid());
    const QString dataHome = m_folder.filePath(QStringLiteral("data-home"));
    QVERIFY(QDir().mkpath(dataHome));
    // The environment is set before the logger is first asked for its path below, so the log lands
    // under the temporary directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    qputenv("CORVALE_PROGRAM_FOLDER", QFile::encodeName(programFolder()));
    qputenv("CORVALE_SHARED_DATA_FOLDER", QFile::encodeName(m_folder.filePath(QStringLiteral("shared"))));
    QVERIFY(!Logger::instance()->logFilePath().isEmpty());

    const QString openVpn = programFolder() + QStringLiteral("/openvpn/bin/openvpn");
    QVERIFY(QDir().mkpath(QFileInfo(openVpn).path()));
    // A copy rather than a link gives the process the name openvpn; the 600-second argument keeps
    // it running while the tests go on.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), openVpn));
    m_fakeOpenVpn.start(openVpn, {QStringLiteral("600")});
    QVERIFY(m_fakeOpenVpn.waitForStarted());
    // A stunnel that never gets ready: the Stealth cases play its ready report.
    const QString stunnel = programFolder() + QStringLiteral("/stunnel/bin/stunnel");
    QVERIFY(QDir().mkpath(QFileInfo(stunnel).path()));
    // The script replaces itself with sleep and never reports readiness; owner execute permission
    // is required for it to be run.
    QFile script(stunnel);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 600\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // Chosen once here; a zero port would stop the whole test case.
    m_port = freeLoopbackPort();
    QVERIFY(m_port != 0);
    // Service processes need a link; this one never connects, the test plays
    // the service's reports itself.
    m_controller = std::make_unique<ServiceController>(false);
}

// Kill and wait first so the sleep copy does not outlive the test, then release in reverse order
// of creation.
void TestOpenVpnManagement::cleanupTestCase()
{
    m_fakeOpenVpn.kill();
    m_fakeOpenVpn.waitForFinished();
    m_controller.reset();
    m_namespace.reset();
}

ConnectionParameters TestOpenVpnManagement::parameters(int protocol, bool ipv6Enabled, bool autoReconnect) const
{
    ConnectionParameters parameters;
    parameters.userName = userName;
    parameters.password = password;
    parameters.server = QStringLiteral("198.18.0.1");
    parameters.protocol = protocol;
    parameters.port = 1194;
    parameters.autoReconnect = autoReconnect;
    parameters.ipv6Enabled = ipv6Enabled;
    return parameters;
}

// A failing QVERIFY here returns only from launch; the caller carries on with the peer
// unconnected.
void TestOpenVpnManagement::launch(ReplayClient &engine, QTcpSocket &peer)
{
    QVERIFY2(engine.start(), "Stealth needs 127.0.0.1:1194 free in the test's namespace");
    // Stealth: the stunnel of the program folder never gets ready; its ready report is played here.
    if (engine.connectionParameters().protocol == 2)
        engine.onStunnelStarted(true);
    // The engine must be Connecting before the service's report, which the tests treat as openvpn
    // having started.
    QCOMPARE(engine.state(), ConnectionState::Connecting);
    reportFromService(QStringLiteral("started:4242,0,openvpn"));
    // The peer connects only after the report, the way openvpn would reach the management port
    // once running.
    peer.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(peer.waitForConnected(5000));
}

// Steps from openvpn are written as they are; steps from the client must arrive exactly, in order,
// with nothing extra.
void TestOpenVpnManagement::replay(OpenVpnClient &engine, QTcpSocket &peer, const ManagementTranscript &transcript,
                                   LogCapture &log)
{
    QVERIFY(!transcript.steps.isEmpty());
    for (const ManagementTranscript::Step &step : transcript.steps) {
        if (!step.fromClient) {
            peer.write(step.bytes);
            continue;
        }
        // The engine sends this command only when stopped, so the stop is requested at the point
        // the transcript expects it.
        if (step.bytes.startsWith("signal SIGTERM"))
            QVERIFY(engine.stop());
        // Pushes pending openvpn lines out before waiting, so the engine can see the lines its
        // answer depends on.
        peer.flush();
        // Fails with the expected bytes as the message if the engine's answer is short or never
        // comes.
        QTRY_VERIFY2(peer.bytesAvailable() >= step.bytes.size(), step.bytes.constData());
        // Reads exactly the expected length, so anything beyond it stays unread and is caught by a
        // later step or the final check.
        QCOMPARE(peer.read(step.bytes.size()), step.bytes);
    }
    peer.flush();
    // Lines are handled in order: once the last one is logged, all are done.
    const QString last = transcript.openVpnLines().constLast();
    // Waits for the log line of openvpn's last line, then checks that the engine sent nothing the
    // transcript did not hold.
    QTRY_VERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Management: ") + last));
    QCOMPARE(peer.bytesAvailable(), 0);
}

// Three refusals: no server, a server with a line break, and a program folder whose openvpn is
// absent; the "%1" is filled with the temporary directory.
void TestOpenVpnManagement::startRefuses_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("message");

    const QString present = QStringLiteral("programs");
    QTest::newRow("empty server") << QString() << present << "OpenVPN server is empty!";
    // The server goes into openvpn's configuration: a line break would add options.
    QTest::newRow("server with a line break") << "198.18.0.1\r\nup /bin/sh" << present << "OpenVPN server is not valid!";
    // The "empty" folder exists only as a name here: no openvpn was ever put under it, so the
    // executable check fails.
    QTest::newRow("openvpn missing") << "198.18.0.1" << "empty"
                                     << "OpenVPN executable '%1/empty/openvpn/bin/openvpn' does not exists";
}

void TestOpenVpnManagement::startRefuses()
{
    QFETCH(QString, server);
    QFETCH(QString, program);
    QFETCH(QString, message);
    // Turns the third row's message into the exact path the engine reports; rows without %1 are
    // left unchanged.
    message = message.arg(m_folder.path());
    const QByteArray folder = QFile::encodeName(m_folder.filePath(program));
    qputenv("CORVALE_PROGRAM_FOLDER", folder);
    // Restores the default folder even when a check below returns early.
    auto restoreFolder = qScopeGuard([this] { qputenv("CORVALE_PROGRAM_FOLDER", QFile::encodeName(programFolder())); });

    ReplayClient engine(m_port);
    ConnectionParameters refused = parameters(0, false, true);
    refused.server = server;
    engine.setConnectionParameters(refused);
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;

    // The refusal must be synchronous: start returns false and the single Error emission has
    // already happened.
    QVERIFY(!engine.start());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(stateAt(changed, 0), ConnectionState::Error);
    QCOMPARE(changed.at(0).at(1).toString(), message);
    // The third argument is false here, whereas refusedLogin expects true for a refused login.
    QCOMPARE(changed.at(0).at(2).toBool(), false);
    QVERIFY(log.has(QStringLiteral("critical"), QStringLiteral("OpenVpnClient: ") + message));
    // No configuration path is kept when start refuses.
    QVERIFY(engine.configFilePath().isEmpty());
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, m_port);
    // Nothing listens on the management port after a refusal; two seconds without a connection is
    // taken as proof.
    QVERIFY(!peer.waitForConnected(2000));
}

// received and sent are the values of the last BYTECOUNT line of each transcript; dnsIpv6 is empty
// when IPv6 is off.
void TestOpenVpnManagement::connectDialogue_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("ipv6Enabled");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("dnsIpv4");
    QTest::addColumn<QString>("dnsIpv6");
    QTest::addColumn<qulonglong>("received");
    QTest::addColumn<qulonglong>("sent");
    QTest::addColumn<bool>("endReported");

    // The first two rows play the same transcript: the IPv6 DNS server fd00::1 is expected only
    // with IPv6 on, and the second row leaves openvpn's end unreported to exercise the engine's
    // own timeout.
    QTest::newRow("udp, IPv6 off") << "udp-connect" << 0 << false << "10.8.0.2" << "10.8.0.1" << ""
                                   << 2628ULL << 1452ULL << true;
    QTest::newRow("udp, IPv6 on, end never reported")
        << "udp-connect" << 0 << true << "10.8.0.2" << "10.8.0.1" << "fd00::1" << 2628ULL << 1452ULL << false;
    QTest::newRow("stealth, IPv6 on") << "stealth-connect" << 2 << true << "10.9.0.2" << "10.9.0.1" << "fd00:9::1"
                                      << 2629ULL << 1477ULL << true;
}

// From the greeting to the stop: the engine's answers, what it reports, and
// what it logs of the dialogue.
void TestOpenVpnManagement::connectDialogue()
{
    QFETCH(QString, transcript);
    QFETCH(int, protocol);
    QFETCH(bool, ipv6Enabled);
    QFETCH(QString, address);
    QFETCH(QString, dnsIpv4);
    QFETCH(QString, dnsIpv6);
    QFETCH(qulonglong, received);
    QFETCH(qulonglong, sent);
    QFETCH(bool, endReported);
    const ManagementTranscript dialogue = ManagementTranscript::load(transcriptPath(transcript));

    ReplayClient engine(m_port);
    engine.setConnectionParameters(parameters(protocol, ipv6Enabled, true));
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    QSignalSpy assigned(&engine, &VpnClient::assignedInternalIp);
    QSignalSpy dns(&engine, &VpnClient::dnsServerAddressesPushed);
    QSignalSpy counters(&engine, &VpnClient::byteCountChanged);
    LogCapture log;
    QTcpSocket peer;
    launch(engine, peer);
    // Taken before the replay, because after the end the engine removes the file and clears the
    // path.
    const QString configFile = engine.configFilePath();
    QVERIFY(QFile::exists(configFile));

    replay(engine, peer, dialogue, log);
    // The checks below assume the whole dialogue was played; a failed replay would only add
    // misleading failures.
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(states(changed),
             (QList<ConnectionState::Id>{ConnectionState::Connecting, ConnectionState::Connected,
                                         ConnectionState::Disconnecting}));
    QCOMPARE(assigned.size(), 1);
    QCOMPARE(assigned.at(0).at(0).toString(), address);
    QCOMPARE(dns.size(), 1);
    QCOMPARE(dns.at(0), (QVariantList{dnsIpv4, dnsIpv6}));
    // One byteCountChanged emission per BYTECOUNT line, the last carrying the final counters.
    QCOMPARE(counters.size(), dialogue.openVpnLines().filter(QStringLiteral(">BYTECOUNT:")).size());
    QCOMPARE(counters.constLast(), (QVariantList{received, sent}));

    // Every line but the counters is logged once, in order; the password never.
    QStringList expectedLog;
    for (const QString &line : dialogue.openVpnLines()) {
        if (!line.contains(QStringLiteral("BYTECOUNT")))
            expectedLog << QStringLiteral("info: OpenVpnClient: Management: ") + line;
    }
    // The first filter keeps management lines; the second drops the engine's own "Send"/"Sent"
    // lines about what it wrote, leaving only openvpn's lines.
    QStringList managementLog = log.lines().filter(QStringLiteral("info: OpenVpnClient: Management: "));
    managementLog = managementLog.filter(QRegularExpression(QStringLiteral("Management: (?!Send |Sent )")));
    QCOMPARE(managementLog, expectedLog);
    // No BYTECOUNT line is logged in any form, not only under the management prefix.
    QCOMPARE(log.count(QStringLiteral("BYTECOUNT")), 0);
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Management: Sent password: ***")));
    // Neither the plain nor the escaped password may appear anywhere in the log.
    QCOMPARE(log.count(password), 0);
    QCOMPARE(log.count(OpenVpnClient::escapedPassword(password)), 0);
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Send TERM signal, status: true")));
    QVERIFY(log.has(QStringLiteral("info"),
                    QStringLiteral("OpenVpnClient: OpenVPN process is exiting, waiting for notification..")));

    // Cleared so only emissions caused by openvpn's end are counted below.
    changed.clear();
    if (endReported) {
        reportFromService(QStringLiteral("finished:4242,0,openvpn"));
        QCOMPARE(changed.size(), 1);
    } else {
        // Without the service's report the engine ends the session itself.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 10000);
        QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Checking if openvpn process is running: true")));
    }
    QCOMPARE(stateAt(changed, 0), ConnectionState::Disconnected);
    QCOMPARE(changed.at(0).at(1).toString(), QString());
    // The timeout line is present exactly when the end went unreported.
    QCOMPARE(log.lines().contains(timeoutLine), !endReported);
    QVERIFY(!QFile::exists(configFile));
    QVERIFY(engine.configFilePath().isEmpty());
}

// One refused-login transcript for the protocol named "udp" and one for Stealth.
void TestOpenVpnManagement::refusedLogin_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<int>("protocol");

    QTest::newRow("udp") << "udp-wrong-password" << 0;
    QTest::newRow("stealth") << "stealth-wrong-password" << 2;
}

// A refused login is an error the user must see, and it must not make the
// connection core try again: openvpn then ends cleanly by itself.
void TestOpenVpnManagement::refusedLogin()
{
    QFETCH(QString, transcript);
    QFETCH(int, protocol);

    ReplayClient engine(m_port);
    ConnectionParameters wrong = parameters(protocol, false, true);
    // The transcripts end in a refusal; the password differs from the default to match the
    // recorded dialogue.
    wrong.password = QStringLiteral("wrong");
    engine.setConnectionParameters(wrong);
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;
    QTcpSocket peer;
    launch(engine, peer);

    replay(engine, peer, ManagementTranscript::load(transcriptPath(transcript)), log);
    if (QTest::currentTestFailed())
        return;

    // Only two states before openvpn ends: no Connected and no Disconnecting in between.
    QCOMPARE(states(changed), (QList<ConnectionState::Id>{ConnectionState::Connecting, ConnectionState::Error}));
    // The Error emission carries four arguments: the state, the failure text, true, and the
    // failure text again.
    QCOMPARE(changed.at(1), (QVariantList{QVariant::fromValue(ConnectionState::Error), loginFailure, true, loginFailure}));
    QVERIFY(log.has(QStringLiteral("critical"), QStringLiteral("OpenVpnClient: ") + loginFailure));

    changed.clear();
    // Reconnection is on in these parameters, yet after openvpn's end the Disconnected emission
    // keeps the failure text and no reconnection is logged.
    reportFromService(QStringLiteral("finished:4242,0,openvpn"));
    QCOMPARE(states(changed), QList<ConnectionState::Id>{ConnectionState::Disconnected});
    QCOMPARE(changed.at(0).at(1).toString(), loginFailure);
    QVERIFY(!log.contains(QStringLiteral("Reconnecting...")));
}

// Each row: the bytes openvpn sends, the engine's answer before the greeting's, and the addresses,
// counters and DNS servers it must report.
void TestOpenVpnManagement::managementLines_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("counters");
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<bool>("connected");

    const QStringList none;
    QTest::newRow("greeting of an older openvpn")
        << QByteArrayList{">INFO:OpenVPN Management Interface Version 3 -- type 'help' for more info\r\n"}
        << QByteArray("state on\nlog on\n") << none << none << none << false;
    // An ASSIGN_IP state that openvpn only echoes inside a LOG line must not be taken as an
    // address.
    QTest::newRow("address in openvpn's echo of the state line")
        << QByteArrayList{">LOG:1797414913,,MANAGEMENT: >STATE:1797414913,ASSIGN_IP,,10.8.0.2,,,,\r\n"}
        << QByteArray() << none << none << none << false;
    // Two ASSIGN_IP lines in one launch: only the first address is reported.
    QTest::newRow("address taken once per launch")
        << QByteArrayList{">STATE:1,ASSIGN_IP,,10.8.0.2,,,,\r\n>STATE:2,ASSIGN_IP,,10.8.0.3,,,,\r\n"} << QByteArray()
        << QStringList{"10.8.0.2"} << none << none << false;
    QTest::newRow("address with an IPv6 one after it")
        << QByteArrayList{">STATE:1,ASSIGN_IP,,10.8.0.2,,,,,fd00::1000\r\n"} << QByteArray()
        << QStringList{"10.8.0.2"} << none << none << false;
    // Fewer fields than the full state line: no address and a parse warning.
    QTest::newRow("address line cut short") << QByteArrayList{">STATE:1,ASSIGN_IP,,10.8.0.2\r\n"} << QByteArray()
                                            << none << none << none << false;
    QTest::newRow("counters") << QByteArrayList{">BYTECOUNT:1024,2048\r\n"} << QByteArray() << none
                              << QStringList{"1024", "2048"} << none << false;
    // The counter line is split mid-number; the engine must join the pieces, e.g. "10" and
    // "24,2048" into 1024 and 2048.
    QTest::newRow("counters in two pieces") << QByteArrayList{">BYTECOUNT:10", "24,2048\r\n"} << QByteArray() << none
                                            << QStringList{"1024", "2048"} << none << false;
    QTest::newRow("counters without a second part")
        << QByteArrayList{">BYTECOUNT:1024\r\n"} << QByteArray() << none << none << none << false;
    // Reaching CONNECTED makes the engine ask for counters with "bytecount 1\n" ahead of the
    // greeting's answer.
    QTest::newRow("connected") << QByteArrayList{">STATE:1,CONNECTED,SUCCESS,10.8.0.2,198.18.0.1,1194,,\r\n"}
                               << QByteArray("bytecount 1\n") << none << none << none << true;
    QTest::newRow("connected marker outside a state line")
        << QByteArrayList{">LOG:1,,MANAGEMENT: >STATE:1,CONNECTED,SUCCESS,10.8.0.2,198.18.0.1,1194,,\r\n"}
        << QByteArray() << none << none << none << false;
    QTest::newRow("DNS: the last server of each family")
        << QByteArrayList{">LOG:1,,PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.8.0.1,"
                          "dhcp-option DNS fd00::1,dhcp-option DNS 10.8.0.53,dhcp-option DNS fd00::53,ping 10'\r\n"}
        << QByteArray() << none << none << QStringList{"10.8.0.53", "fd00::53"} << false;
    // A single IPv4 server and no IPv6 one gives no DNS emission at all.
    QTest::newRow("DNS: IPv4 only")
        << QByteArrayList{">LOG:1,,PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.8.0.1,ping 10'\r\n"}
        << QByteArray() << none << none << none << false;
    // An IPv6 server under DNS6 is not counted, so this row also gives no DNS emission.
    QTest::newRow("DNS: IPv6 server given as DNS6")
        << QByteArrayList{">LOG:1,,PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.8.0.1,"
                          "dhcp-option DNS6 fd00::1'\r\n"}
        << QByteArray() << none << none << none << false;
}

// One line (or a few) at a time. A greeting after them marks the end: its
// answer arrives only after whatever the lines before it made the engine send.
void TestOpenVpnManagement::managementLines()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, counters);
    QFETCH(QStringList, dns);
    QFETCH(bool, connected);

    ReplayClient engine(m_port);
    // IPv6 is on so IPv6 DNS servers can be reported; reconnection is off.
    engine.setConnectionParameters(parameters(1, true, false));
    QSignalSpy assignedSpy(&engine, &VpnClient::assignedInternalIp);
    QSignalSpy countersSpy(&engine, &VpnClient::byteCountChanged);
    QSignalSpy dnsSpy(&engine, &VpnClient::dnsServerAddressesPushed);
    LogCapture log;
    QTcpSocket peer;
    launch(engine, peer);

    for (const QByteArray &piece : pieces) {
        peer.write(piece);
        QVERIFY(peer.waitForBytesWritten(5000));
        // The pause gives each piece its own read on the engine's side, so the split row really
        // arrives in two parts.
        if (pieces.size() > 1)
            QTest::qWait(100);
    }
    peer.write(greeting);
    // Whatever the row's lines made the engine send must come before the greeting's answer, with
    // nothing else.
    const QByteArray expected = answer + "state on\nlog on\n";
    QTRY_VERIFY(peer.bytesAvailable() >= expected.size());
    QCOMPARE(peer.readAll(), expected);

    QStringList assigned;
    for (const QVariantList &arguments : qAsConst(assignedSpy))
        assigned << arguments.at(0).toString();
    QCOMPARE(assigned, addresses);
    // At most one counter emission and at most one DNS emission per row.
    QCOMPARE(countersSpy.size(), counters.isEmpty() ? 0 : 1);
    if (!counters.isEmpty())
        QCOMPARE(countersSpy.at(0), (QVariantList{counters.at(0).toULongLong(), counters.at(1).toULongLong()}));
    QCOMPARE(dnsSpy.size(), dns.isEmpty() ? 0 : 1);
    if (!dns.isEmpty())
        QCOMPARE(dnsSpy.at(0), (QVariantList{dns.at(0), dns.at(1)}));
    // Only the CONNECTED state line moves the engine out of Connecting.
    QCOMPARE(engine.state(), connected ? ConnectionState::Connected : ConnectionState::Connecting);

    // The logged line is the first full line of all pieces joined, trimmed; e.g. the split row
    // gives ">BYTECOUNT:1024,2048", while the two-line ASSIGN_IP row checks only its first line.
    const QString line = QString::fromLatin1(pieces.join()).split(QStringLiteral("\r\n")).constFirst().simplified();
    if (line.contains(QStringLiteral("BYTECOUNT")))
        QCOMPARE(log.count(QStringLiteral("BYTECOUNT")), 0);
    else
        QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Management: ") + line));
    // True only for the row whose ASSIGN_IP state line yields no address; the echoed line starts
    // with ">LOG" and is excluded.
    const bool cutShort = line.startsWith(QStringLiteral(">STATE")) && line.contains(QStringLiteral("ASSIGN_IP"))
        && addresses.isEmpty();
    QCOMPARE(log.has(QStringLiteral("warning"), QStringLiteral("OpenVpnClient: Cannot parse ASSIGN_IP line")), cutShort);
}

// Nonzero codes, including -9, report "CrashExit"; a clean end reports no text, and reconnection
// follows autoReconnect even then.
void TestOpenVpnManagement::programEnd_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("autoReconnect");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reconnects");

    QTest::newRow("crash, reconnection on") << 1 << true << "CrashExit" << true;
    QTest::newRow("killed by a signal") << -9 << true << "CrashExit" << true;
    QTest::newRow("crash, reconnection off") << 1 << false << "CrashExit" << false;
    QTest::newRow("clean end, reconnection on") << 0 << true << "" << true;
}

// openvpn ends without having been asked to.
void TestOpenVpnManagement::programEnd()
{
    QFETCH(int, exitCode);
    QFETCH(bool, autoReconnect);
    QFETCH(QString, text);
    QFETCH(bool, reconnects);

    ReplayClient engine(m_port);
    engine.setConnectionParameters(parameters(0, false, autoReconnect));
    LogCapture log;
    QTcpSocket peer;
    launch(engine, peer);
    const QString configFile = engine.configFilePath();
    // The spy starts after launch, so only emissions caused by the unrequested end are recorded.
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);

    reportFromService(QStringLiteral("finished:4242,%1,openvpn").arg(exitCode));

    // Disconnected with the text, false and the text, then, when reconnecting, Reconnecting with
    // empty texts and true.
    QList<QVariantList> expected{{QVariant::fromValue(ConnectionState::Disconnected), text, false, text}};
    if (reconnects)
        expected << QVariantList{QVariant::fromValue(ConnectionState::Reconnecting), QString(), true, QString()};
    QCOMPARE(QList<QVariantList>(changed), expected);
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Process finished with code: %1").arg(exitCode)));
    // The configuration file is removed at the end just as after a requested stop.
    QVERIFY(!QFile::exists(configFile));
}

void TestOpenVpnManagement::endReportedTwice()
{
    ReplayClient engine(m_port);
    engine.setConnectionParameters(parameters(0, false, false));
    QTcpSocket peer;
    launch(engine, peer);
    // Error code 1 with reconnection off leaves the engine Disconnected, which the second report
    // then finds.
    reportFromService(QStringLiteral("finished:4242,1,openvpn"));
    QCOMPARE(engine.state(), ConnectionState::Disconnected);

    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;
    reportFromService(QStringLiteral("finished:4242,1,openvpn"));
    // The repeated report emits nothing and logs exactly one line.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("info: OpenVpnClient: Already in disconnected state")});
}

// The connection core releases the engine while openvpn runs: the session is
// ended, and openvpn loses its management connection, on which it quits.
void TestOpenVpnManagement::destroyingTheEngineEndsTheSession()
{
    auto engine = std::make_unique<ReplayClient>(m_port);
    engine->setConnectionParameters(parameters(0, false, true));
    QTcpSocket peer;
    launch(*engine, peer);
    // The engine is brought to Connected first, so destruction happens with a live session.
    peer.write(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,198.18.0.1,1194,,\r\n");
    QTRY_COMPARE(engine->state(), ConnectionState::Connected);
    QSignalSpy changed(engine.get(), &VpnClient::connectionStateChanged);
    LogCapture log;

    // Destroying the engine emits Disconnecting and sends TERM synchronously; both are checked
    // right after the reset.
    engine.reset();

    QCOMPARE(states(changed), QList<ConnectionState::Id>{ConnectionState::Disconnecting});
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Send TERM signal, status: true")));
    // The peer sees its connection closed, which is what makes a real openvpn quit.
    QTRY_COMPARE(peer.state(), QAbstractSocket::UnconnectedState);
}

void TestOpenVpnManagement::engineLogSeparatesSessions()
{
    // The file is removed first so the first start finds no earlier session in it.
    const QString path = VpnClient::engineLogFilePath();
    QVERIFY(path.endsWith(QStringLiteral("-vpn.log")));
    QFile::remove(path);

    // The first start writes nothing; the second appends 80 '=' signs and a newline, separating
    // the sessions.
    for (const QByteArray &expected : {QByteArray(), QByteArray(80, '=') + '\n'}) {
        // Each engine is destroyed at the end of its iteration, before the next one starts.
        ReplayClient engine(m_port);
        engine.setConnectionParameters(parameters(0, false, false));
        QVERIFY(engine.start());
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), expected);
    }
}

void TestOpenVpnManagement::startCancelledWhileTheServiceIsAway_data()
{
    QTest::addColumn<bool>("release");

    QTest::newRow("stopped") << false;
    QTest::newRow("engine released") << true;
}

// While the service cannot be reached the link keeps the start of openvpn and
// sends it once the service is back. Cancelling in between must queue the kill
// request behind it, though no openvpn of the client is in the process list
// yet, and leave no port where that openvpn could still get its credentials.
void TestOpenVpnManagement::startCancelledWhileTheServiceIsAway()
{
    QFETCH(bool, release);

    // With the sleep copy gone, no openvpn runs while the link is away.
    m_fakeOpenVpn.kill();
    m_fakeOpenVpn.waitForFinished();
    // A controller of its own that is initialized and then cut off, so what the engine sends is
    // buffered and logged as a warning.
    auto unreachable = std::make_unique<ServiceController>(false);
    unreachable->initialize();
    // Never connects from here on: everything sent is kept for later.
    unreachable->abortConnection();
    // On leaving, a new shared controller replaces m_controller and the sleep copy is started
    // again with its earlier program and arguments.
    auto restore = qScopeGuard([this] {
        m_controller = std::make_unique<ServiceController>(false);
        m_fakeOpenVpn.start();
        m_fakeOpenVpn.waitForStarted();
    });

    auto engine = std::make_unique<ReplayClient>(m_port);
    engine->setConnectionParameters(parameters(0, false, true));
    LogCapture log;
    // The start succeeds even though the service cannot be reached.
    QVERIFY(engine->start());
    QCOMPARE(engine->state(), ConnectionState::Connecting);
    // One row destroys the engine, the other stops it; both must queue the kill request.
    if (release)
        engine.reset();
    else
        QVERIFY(engine->stop());

    const QStringList commands = bufferedCommands(log);
    const QString openVpnStart = QStringLiteral("start: \"%1/openvpn/bin/openvpn\" ").arg(programFolder());
    int startAt = -1;
    // Finds the first buffered start of the program folder's openvpn; the kill must be the only
    // command after it.
    for (int i = 0; i < commands.size() && startAt < 0; ++i) {
        if (commands.at(i).startsWith(openVpnStart))
            startAt = i;
    }
    QVERIFY2(startAt >= 0, qPrintable(commands.join(QLatin1Char('\n'))));
    QCOMPARE(commands.mid(startAt + 1), QStringList{QStringLiteral("start: <kill openvpn>")});

    // Only a stopped engine can be checked afterwards: it stays Disconnecting, and its management
    // port accepts no connection.
    if (!release) {
        QCOMPARE(engine->state(), ConnectionState::Disconnecting);
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(!peer.waitForConnected(2000));
    }
}

void TestOpenVpnManagement::credentialQueriesAfterStop_data()
{
    QTest::addColumn<QByteArray>("beforeStop");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QByteArray>("afterStop");

    // Row one stops before any query; row two stops after the user name was sent, and the line
    // played after the stop is the one the engine would answer with the password.
    const QByteArray userNameQuery = ">PASSWORD:Need 'Auth' username/password\r\n";
    QTest::newRow("user name asked after the stop")
        << greeting << QByteArray("state on\nlog on\n") << userNameQuery;
    QTest::newRow("password asked after the stop")
        << greeting + userNameQuery << QByteArray("state on\nlog on\nusername 'Auth' corvale-test\n")
        << QByteArray("SUCCESS: 'Auth' username entered, but not yet verified\r\n");
}

// The user cancels while openvpn is still logging in: it must not get what it
// needs to bring the tunnel up.
void TestOpenVpnManagement::credentialQueriesAfterStop()
{
    QFETCH(QByteArray, beforeStop);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, afterStop);

    ReplayClient engine(m_port);
    engine.setConnectionParameters(parameters(0, false, true));
    LogCapture log;
    QTcpSocket peer;
    launch(engine, peer);
    peer.write(beforeStop);
    QTRY_VERIFY(peer.bytesAvailable() >= answers.size());
    QCOMPARE(peer.readAll(), answers);

    // Stopping sends the TERM command over the management connection, with "\r\n" unlike the
    // greeting's answers.
    QVERIFY(engine.stop());
    const QByteArray signal("signal SIGTERM\r\n");
    QTRY_VERIFY(peer.bytesAvailable() >= signal.size());
    QCOMPARE(peer.readAll(), signal);

    // The greeting's answer marks the end of what the query made the engine send.
    peer.write(afterStop + greeting);
    const QByteArray expected("state on\nlog on\n");
    QTRY_VERIFY(peer.bytesAvailable() >= expected.size());
    QCOMPARE(peer.readAll(), expected);
    // The ignored query is logged exactly once, and no password is sent in either row.
    QCOMPARE(log.count(QStringLiteral("OpenVpnClient: Management: Stop requested, credential query ignored")), 1);
    QCOMPARE(log.count(QStringLiteral("Sent password")), 0);
}

void TestOpenVpnManagement::stealthCannotStart_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("plantLink");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("message");

    // The shared data folder is open to every user: what another one left at
    // the configuration's name is neither followed nor replaced.
    QTest::newRow("link at the stunnel configuration's name")
        << "programs" << true << false << "Stealth mode cannot start: the stunnel configuration cannot be written";
    // openvpn is present as a link but stunnel is not; start returns true and the error arrives
    // afterwards.
    QTest::newRow("stunnel missing") << "no-stunnel" << false << true
                                     << "Stealth mode cannot start: stunnel is not running";
}

// Stealth that cannot get its tunnel is an error the user sees, never a wait
// without end, and openvpn is not started.
void TestOpenVpnManagement::stealthCannotStart()
{
    QFETCH(QString, folder);
    QFETCH(bool, plantLink);
    QFETCH(bool, started);
    QFETCH(QString, message);

    // Built for both rows; the link into it points at the program folder's openvpn copy.
    const QString otherFolder = m_folder.filePath(QStringLiteral("no-stunnel"));
    QVERIFY(QDir().mkpath(otherFolder + QStringLiteral("/openvpn/bin")));
    QFile::link(programFolder() + QStringLiteral("/openvpn/bin/openvpn"), otherFolder + QStringLiteral("/openvpn/bin/openvpn"));
    qputenv("CORVALE_PROGRAM_FOLDER", QFile::encodeName(m_folder.filePath(folder)));
    // Read after the folder change, so it is the path used for this row's engine.
    const QString configPath = Stunnel::configFilePath();
    const QString target = m_folder.filePath(QStringLiteral("someone-elses-file"));
    // Removes the stunnel configuration and the planted file whatever the outcome, and restores
    // the default folder.
    auto restore = qScopeGuard([this, configPath, target] {
        qputenv("CORVALE_PROGRAM_FOLDER", QFile::encodeName(programFolder()));
        QFile::remove(configPath);
        QFile::remove(target);
    });
    if (plantLink) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("untouched\n");
        file.close();
        // Left by the Stealth cases before, whose stunnel never got ready.
        QFile::remove(configPath);
        // The configuration's name now points at another file; the engine must neither follow it
        // nor replace it.
        QVERIFY(QFile::link(target, configPath));
    }

    ReplayClient engine(m_port);
    engine.setConnectionParameters(parameters(2, false, true));
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;

    QCOMPARE(engine.start(), started);
    // Waits because in the stunnel-missing row the error comes after start has returned.
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0), (QVariantList{QVariant::fromValue(ConnectionState::Error), message, false, message}));
    QVERIFY(log.has(QStringLiteral("critical"), QStringLiteral("OpenVpnClient: ") + message));
    // openvpn was not launched: no configuration was written for it.
    QVERIFY(engine.configFilePath().isEmpty());
    // No second emission after a short wait: the engine gives up instead of retrying.
    QTest::qWait(100);
    QCOMPARE(changed.size(), 1);
    if (plantLink) {
        // The link is still a link and its target is unchanged.
        QVERIFY(QFileInfo(configPath).isSymLink());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("untouched\n"));
    }
}

// Runs without a GUI but with an event loop, which the QTRY checks and the sockets need.
QTEST_GUILESS_MAIN(TestOpenVpnManagement)
#include "tst_openvpnmanagement.moc"
