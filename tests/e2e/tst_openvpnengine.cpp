#include "bastionprocess.h"
#include "logcapture.h"
#include "netnamespace.h"
#include "providernetwork.h"

#include "logger.h"
#include "openvpnclient.h"
#include "servicecontroller.h"
#include "stunnel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {

const QString loginFailure = QStringLiteral("Error: Wrong Username/Password");
const QString timeoutLine = QStringLiteral("Timeout while waiting for notification from openvpn process..");
const QString portInUse = QStringLiteral("Stealth mode cannot start: local port 1194 is in use");
const QString stunnelGone = QStringLiteral("Stealth mode cannot start: stunnel is not running");
const QString killRequest = QStringLiteral("Special request to terminate openvpn");
// Counters come on openvpn's ping timer, the first one some 10 s after they
// were asked for: the bounds are generous.
const int connectTimeoutMs = 60000;
const int countersTimeoutMs = 40000;
const int endTimeoutMs = 20000;

QString systemProgram(const QStringList &names)
{
    for (const QString &name : names) {
        const QString path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                                   QStringLiteral("/sbin"), QStringLiteral("/bin")});
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QList<ConnectionState::Id> states(const QSignalSpy &spy)
{
    QList<ConnectionState::Id> result;
    for (const QVariantList &arguments : spy)
        result << arguments.at(0).value<ConnectionState::Id>();
    return result;
}

} // namespace

// The OpenVPN engine with the openvpn and stunnel that the system ships: openvpn
// started by the real service in a client namespace, connecting to a provider
// next to it, stunnel run by the engine itself.
class TestOpenVpnEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectCarryTrafficAndStop_data();
    void connectCarryTrafficAndStop();
    void wrongPasswordIsAnErrorWithoutReconnection();
    void killedOpenVpnAsksForReconnection();
    void releasedEngineEndsOpenVpn();
    void stunnelRestartsCleanly();
    void stealthWithTheLocalPortHeld();
    void stunnelEndBreaksTheSession_data();
    void stunnelEndBreaksTheSession();
    void startCancelledWhileTheServiceIsAway_data();
    void startCancelledWhileTheServiceIsAway();

private:
    ConnectionParameters parameters(int protocol, bool ipv6Enabled) const;
    // openvpn processes of the client namespace (the provider's run elsewhere).
    QList<pid_t> openVpnProcesses() const;
    QString diagnostics() const;

    QTemporaryDir m_home;
    std::unique_ptr<NetNamespace> m_client;
    std::unique_ptr<ProviderNetwork> m_provider;
    std::unique_ptr<BastionProcess> m_bastion;
    std::unique_ptr<ServiceController> m_controller;
};

void TestOpenVpnEngine::initTestCase()
{
    SKIP_WITHOUT_NAMESPACES();
    const QString openVpn = systemProgram({QStringLiteral("openvpn")});
    const QString stunnel = systemProgram({QStringLiteral("stunnel4"), QStringLiteral("stunnel")});
    if (openVpn.isEmpty() || stunnel.isEmpty())
        QSKIP("needs openvpn and stunnel4 installed");

    // The application log, and with it the engine log, in a home of the test's own.
    QVERIFY(m_home.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
    qputenv("CORVALE_SHARED_DATA_FOLDER", QFile::encodeName(m_home.filePath(QStringLiteral("shared"))));
    QVERIFY(!Logger::instance()->logFilePath().isEmpty());

    m_client = std::make_unique<NetNamespace>(QStringLiteral("cvovpn"));
    QVERIFY2(m_client->isValid(), qPrintable(m_client->errorString()));
    QVERIFY2(m_client->enter(), qPrintable(m_client->errorString()));
    m_provider = std::make_unique<ProviderNetwork>(m_client->name());
    QVERIFY2(m_provider->up(), qPrintable(m_provider->errorString()));

    m_bastion = std::make_unique<BastionProcess>();
    QVERIFY2(m_bastion->isValid(), qPrintable(m_bastion->errorString()));
    QVERIFY(m_bastion->addLink(QStringLiteral("openvpn/bin/openvpn"), openVpn));
    QVERIFY(m_bastion->addLink(QStringLiteral("stunnel/bin/stunnel"), stunnel));
    // The IPv6 switch is the network tool's business; here it only has to be there.
    QVERIFY(m_bastion->addProgram(QStringLiteral("network-tool"), "exit 0\n"));
    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    qputenv("CORVALE_PROGRAM_FOLDER", QFile::encodeName(m_bastion->folder()));

    m_controller = std::make_unique<ServiceController>(true);
    QSignalSpy connected(m_controller.get(), &ServiceController::connected);
    QVERIFY(connected.wait(10000));
}

void TestOpenVpnEngine::cleanupTestCase()
{
    m_controller.reset();
    m_bastion.reset();
    m_provider.reset();
    m_client.reset();
}

ConnectionParameters TestOpenVpnEngine::parameters(int protocol, bool ipv6Enabled) const
{
    ConnectionParameters parameters;
    parameters.userName = m_provider->userName();
    parameters.password = m_provider->password();
    // Reached through the default route, as a real server is: the address a
    // pushed default route would capture.
    parameters.server = m_provider->routedAddress();
    parameters.protocol = protocol;
    parameters.port = protocol == 0 ? m_provider->udpPort() : m_provider->tcpPort();
    parameters.autoReconnect = true;
    parameters.ipv6Enabled = ipv6Enabled;
    return parameters;
}

QList<pid_t> TestOpenVpnEngine::openVpnProcesses() const
{
    QList<pid_t> pids;
    QString output;
    NetNamespace::run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("pids"), m_client->name()}, &output);
    for (const QString &pid : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.trimmed())).symLinkTarget();
        if (QFileInfo(executable).fileName() == QLatin1String("openvpn"))
            pids << pid.trimmed().toInt();
    }
    return pids;
}

QString TestOpenVpnEngine::diagnostics() const
{
    return QStringLiteral("----- engine log\n%1\n----- bastion log\n%2\n%3")
        .arg(readFile(VpnClient::engineLogFilePath()), m_bastion->log(), m_provider->serverLogs());
}

void TestOpenVpnEngine::connectCarryTrafficAndStop_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("ipv6Enabled");

    QTest::newRow("udp, IPv6 on") << 0 << true;
    QTest::newRow("tcp, IPv6 off") << 1 << false;
    QTest::newRow("stealth, IPv6 off") << 2 << false;
}

void TestOpenVpnEngine::connectCarryTrafficAndStop()
{
    QFETCH(int, protocol);
    QFETCH(bool, ipv6Enabled);

    OpenVpnClient engine;
    engine.setConnectionParameters(parameters(protocol, ipv6Enabled));
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    QSignalSpy assigned(&engine, &VpnClient::assignedInternalIp);
    QSignalSpy dns(&engine, &VpnClient::dnsServerAddressesPushed);
    QSignalSpy counters(&engine, &VpnClient::byteCountChanged);
    LogCapture log;

    QVERIFY(engine.start());
    QTRY_VERIFY2_WITH_TIMEOUT(engine.state() == ConnectionState::Connected, qPrintable(diagnostics()), connectTimeoutMs);

    // The tunnel address is the one openvpn gave the tunnel interface.
    QCOMPARE(assigned.size(), 1);
    const QString address = assigned.at(0).at(0).toString();
    QString addresses;
    QVERIFY(m_client->exec({QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("addr")}, &addresses));
    QVERIFY2(addresses.contains(QStringLiteral(" %1/").arg(address)), qPrintable(address + '\n' + addresses));
    QCOMPARE(dns.size(), 1);
    QCOMPARE(dns.at(0), (QVariantList{m_provider->tunnelServerAddress(protocol),
                                      ipv6Enabled ? m_provider->tunnelServerAddressV6(protocol) : QString()}));
    if (protocol == 2)
        QVERIFY(!QFile::exists(Stunnel::configFilePath()));

    // Traffic through the tunnel moves the counters. The provider listens on
    // every address, its tunnel address included: a completed handshake shows
    // that the tunnel carries traffic both ways.
    QTRY_VERIFY2_WITH_TIMEOUT(!counters.isEmpty(), qPrintable(diagnostics()), countersTimeoutMs);
    const qulonglong receivedBefore = counters.constLast().at(0).toULongLong();
    const qulonglong sentBefore = counters.constLast().at(1).toULongLong();
    const QHostAddress tunnelServer(m_provider->tunnelServerAddress(protocol));
    QTcpSocket handshake;
    handshake.connectToHost(tunnelServer, m_provider->tcpPort());
    QVERIFY2(handshake.waitForConnected(10000), qPrintable(handshake.errorString() + '\n' + diagnostics()));
    handshake.abort();
    QUdpSocket datagrams;
    const QByteArray payload(1000, 'x');
    for (int i = 0; i < 5; ++i)
        QCOMPARE(datagrams.writeDatagram(payload, tunnelServer, 9), qint64(payload.size()));
    QTRY_VERIFY_WITH_TIMEOUT(counters.constLast().at(1).toULongLong() >= sentBefore + 5 * payload.size(),
                             countersTimeoutMs);
    QVERIFY(counters.constLast().at(0).toULongLong() > receivedBefore);

    QVERIFY(engine.stop());
    QTRY_VERIFY2_WITH_TIMEOUT(engine.state() == ConnectionState::Disconnected, qPrintable(diagnostics()), endTimeoutMs);
    QCOMPARE(states(changed),
             (QList<ConnectionState::Id>{ConnectionState::Connecting, ConnectionState::Connected,
                                         ConnectionState::Disconnecting, ConnectionState::Disconnected}));
    QCOMPARE(changed.constLast().at(1).toString(), QString());
    // openvpn took the signal and its end was reported, so the fallback never ran.
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Send TERM signal, status: true")));
    QVERIFY(!log.contains(timeoutLine));
    QVERIFY(openVpnProcesses().isEmpty());
    QVERIFY(engine.configFilePath().isEmpty());
    // openvpn writes its own log beside the application's, one session after the other.
    const QString engineLog = readFile(VpnClient::engineLogFilePath());
    QVERIFY(engineLog.contains(QStringLiteral("Initialization Sequence Completed")));
    QVERIFY(engineLog.contains(QStringLiteral("SIGTERM[hard,] received, process exiting")));
    QCOMPARE(log.count(m_provider->password()), 0);
}

void TestOpenVpnEngine::wrongPasswordIsAnErrorWithoutReconnection()
{
    OpenVpnClient engine;
    ConnectionParameters wrong = parameters(0, false);
    wrong.password = QStringLiteral("wrong\\\"password");
    engine.setConnectionParameters(wrong);
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);

    QVERIFY(engine.start());
    QTRY_VERIFY2_WITH_TIMEOUT(engine.state() == ConnectionState::Error, qPrintable(diagnostics()), connectTimeoutMs);
    QCOMPARE(changed.constLast(), (QVariantList{QVariant::fromValue(ConnectionState::Error), loginFailure, true, loginFailure}));

    // openvpn ends by itself after a refused login.
    QTRY_VERIFY2_WITH_TIMEOUT(engine.state() == ConnectionState::Disconnected, qPrintable(diagnostics()), endTimeoutMs);
    QCOMPARE(states(changed),
             (QList<ConnectionState::Id>{ConnectionState::Connecting, ConnectionState::Error,
                                         ConnectionState::Disconnected}));
    QCOMPARE(changed.constLast().at(1).toString(), loginFailure);
}

void TestOpenVpnEngine::killedOpenVpnAsksForReconnection()
{
    OpenVpnClient engine;
    engine.setConnectionParameters(parameters(0, false));
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;
    QVERIFY(engine.start());
    QTRY_VERIFY2_WITH_TIMEOUT(engine.state() == ConnectionState::Connected, qPrintable(diagnostics()), connectTimeoutMs);

    const QList<pid_t> pids = openVpnProcesses();
    QCOMPARE(pids.size(), 1);
    QCOMPARE(::kill(pids.first(), SIGKILL), 0);

    QTRY_VERIFY_WITH_TIMEOUT(engine.state() == ConnectionState::Reconnecting, endTimeoutMs);
    QCOMPARE(changed.size(), 4);
    QCOMPARE(changed.at(2), (QVariantList{QVariant::fromValue(ConnectionState::Disconnected), QStringLiteral("CrashExit"),
                                          false, QStringLiteral("CrashExit")}));
    QCOMPARE(changed.at(3), (QVariantList{QVariant::fromValue(ConnectionState::Reconnecting), QString(), true, QString()}));
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("OpenVpnClient: Process finished with code: -%1").arg(SIGKILL)));
}

// The connection core releases the engine of a running tunnel when it builds
// the next one: openvpn must not outlive it.
void TestOpenVpnEngine::releasedEngineEndsOpenVpn()
{
    auto engine = std::make_unique<OpenVpnClient>();
    engine->setConnectionParameters(parameters(1, false));
    QVERIFY(engine->start());
    QTRY_VERIFY2_WITH_TIMEOUT(engine->state() == ConnectionState::Connected, qPrintable(diagnostics()), connectTimeoutMs);
    QCOMPARE(openVpnProcesses().size(), 1);

    engine.reset();

    QTRY_VERIFY_WITH_TIMEOUT(openVpnProcesses().isEmpty(), endTimeoutMs);
}

// A second start ends the first stunnel before the new one takes the local port.
void TestOpenVpnEngine::stunnelRestartsCleanly()
{
    Stunnel stunnel;
    QSignalSpy started(&stunnel, &Stunnel::started);
    LogCapture log;

    QVERIFY(stunnel.start(m_provider->routedAddress()));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
    QCOMPARE(started.at(0).at(0).toBool(), true);
    QVERIFY(!QFile::exists(Stunnel::configFilePath()));
    const qint64 first = stunnel.findChild<QProcess *>()->processId();
    QVERIFY(!log.contains(QStringLiteral("Stunnel: Stop process")));

    QVERIFY(stunnel.start(m_provider->routedAddress()));
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("Stunnel: Stop process")));
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(first)));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 10000);

    stunnel.stop();
    QCOMPARE(log.count(QStringLiteral("Stunnel: Stop process")), 2);
    stunnel.stop();
    QCOMPARE(log.count(QStringLiteral("Stunnel: Stop process")), 2);
}

// Something else holds stunnel's local port (a stunnel left by a crashed
// client, another user's Stealth session). stunnel would report its
// configuration loaded and only then fail, and openvpn would be tunnelled by
// whatever holds the port.
void TestOpenVpnEngine::stealthWithTheLocalPortHeld()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, Stunnel::localPort));
    OpenVpnClient engine;
    engine.setConnectionParameters(parameters(2, false));
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;

    QVERIFY(!engine.start());

    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0), (QVariantList{QVariant::fromValue(ConnectionState::Error), portInUse, false, portInUse}));
    QVERIFY(log.has(QStringLiteral("critical"), QStringLiteral("OpenVpnClient: ") + portInUse));
    QVERIFY(log.contains(QStringLiteral("Stunnel: Local port 127.0.0.1:1194 is in use")));
    QVERIFY(!log.contains(QStringLiteral("Stunnel: Process started")));
    QVERIFY(!QFile::exists(Stunnel::configFilePath()));
    // openvpn was never launched.
    QVERIFY(engine.configFilePath().isEmpty());
    QVERIFY(openVpnProcesses().isEmpty());
    QVERIFY(!holder.hasPendingConnections());
}

void TestOpenVpnEngine::stunnelEndBreaksTheSession_data()
{
    QTest::addColumn<bool>("whileConnected");

    QTest::newRow("before openvpn connected") << false;
    QTest::newRow("while connected") << true;
}

// stunnel ends by itself: openvpn has nothing left to reach the server through.
// Before the tunnel is up the attempt fails; a tunnel that was up broke, as if
// openvpn had crashed.
void TestOpenVpnEngine::stunnelEndBreaksTheSession()
{
    QFETCH(bool, whileConnected);

    OpenVpnClient engine;
    engine.setConnectionParameters(parameters(2, false));
    QSignalSpy changed(&engine, &VpnClient::connectionStateChanged);
    LogCapture log;
    auto *stunnel = engine.findChild<Stunnel *>();
    QVERIFY(stunnel);
    const auto killStunnel = [stunnel] { ::kill(static_cast<pid_t>(stunnel->findChild<QProcess *>()->processId()), SIGKILL); };
    // Right after the engine has launched openvpn on the ready report.
    if (!whileConnected)
        connect(stunnel, &Stunnel::started, &engine, killStunnel);

    QVERIFY(engine.start());
    QList<ConnectionState::Id> expected{ConnectionState::Connecting};
    if (whileConnected) {
        QTRY_VERIFY2_WITH_TIMEOUT(engine.state() == ConnectionState::Connected, qPrintable(diagnostics()),
                                  connectTimeoutMs);
        killStunnel();
        QTRY_VERIFY2_WITH_TIMEOUT(engine.state() == ConnectionState::Reconnecting, qPrintable(diagnostics()),
                                  endTimeoutMs);
        expected << ConnectionState::Connected << ConnectionState::Disconnected << ConnectionState::Reconnecting;
        QCOMPARE(states(changed), expected);
        QCOMPARE(changed.at(2), (QVariantList{QVariant::fromValue(ConnectionState::Disconnected),
                                              QStringLiteral("CrashExit"), false, QStringLiteral("CrashExit")}));
    } else {
        // A fresh engine is Disconnected already: the end is the report of openvpn's end.
        QTRY_VERIFY2_WITH_TIMEOUT(states(changed).contains(ConnectionState::Disconnected), qPrintable(diagnostics()),
                                  endTimeoutMs);
        expected << ConnectionState::Error << ConnectionState::Disconnected;
        QCOMPARE(states(changed), expected);
        QCOMPARE(changed.at(1),
                 (QVariantList{QVariant::fromValue(ConnectionState::Error), stunnelGone, false, stunnelGone}));
    }
    QCOMPARE(states(changed), expected);
    QTRY_VERIFY_WITH_TIMEOUT(openVpnProcesses().isEmpty(), endTimeoutMs);
}

void TestOpenVpnEngine::startCancelledWhileTheServiceIsAway_data()
{
    QTest::addColumn<bool>("release");

    QTest::newRow("stopped") << false;
    QTest::newRow("engine released") << true;
}

// The user connects while the service is away and cancels before it is back:
// the start the link kept is carried out when the service returns, and the
// openvpn it brings up must end at once instead of bringing the tunnel up.
void TestOpenVpnEngine::startCancelledWhileTheServiceIsAway()
{
    QFETCH(bool, release);

    // The service closes its connections on the way out: the link answers from the event loop.
    m_bastion->requestStop();
    QTRY_VERIFY_WITH_TIMEOUT(m_bastion->waitForFinished(0), endTimeoutMs);
    auto restart = qScopeGuard([this] {
        if (!m_bastion->isRunning())
            m_bastion->start();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isConnected(), endTimeoutMs);

    auto engine = std::make_unique<OpenVpnClient>();
    engine->setConnectionParameters(parameters(0, false));
    QSignalSpy changed(engine.get(), &VpnClient::connectionStateChanged);
    QVERIFY(engine->start());
    QCOMPARE(engine->state(), ConnectionState::Connecting);
    if (release)
        engine.reset();
    else
        QVERIFY(engine->stop());

    QVERIFY2(m_bastion->start(), qPrintable(m_bastion->errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isConnected(), endTimeoutMs);

    const QRegularExpression openVpnStart(QStringLiteral("Request: \\[start: \"[^\"]*/openvpn/bin/openvpn\""));
    QTRY_VERIFY2_WITH_TIMEOUT(m_bastion->log().lastIndexOf(openVpnStart) >= 0
                                  && m_bastion->log().indexOf(killRequest, m_bastion->log().lastIndexOf(openVpnStart)) > 0,
                              qPrintable(m_bastion->log()), endTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(openVpnProcesses().isEmpty(), endTimeoutMs);
    if (release)
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(engine->state() == ConnectionState::Disconnected, qPrintable(diagnostics()), endTimeoutMs);
    QCOMPARE(states(changed),
             (QList<ConnectionState::Id>{ConnectionState::Connecting, ConnectionState::Disconnecting,
                                         ConnectionState::Disconnected}));
}

QTEST_GUILESS_MAIN(TestOpenVpnEngine)
#include "tst_openvpnengine.moc"
