/*
 * Runs end-to-end checks on ProviderNetwork against a real client network namespace. initTestCase
 * creates and enters a NetNamespace, then brings the provider up for it by name, and every later
 * slot uses those two shared members. The reachability rows try a TCP connect to the shared and
 * the routed address, and for UDP ask ss inside the provider namespace whether anything listens on
 * the port. QtTest runs slots in declaration order, so downRemovesEverything comes last: it
 * records the provider's pids, link and work folder first, then checks that each is gone after
 * down. cleanupTestCase releases the provider before the client.
 */
#include "netnamespace.h"
#include "providernetwork.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// The provider that the end-to-end tests connect to: its servers must be
// reachable from the client namespace, and nothing of it may stay behind.
class TestProviderNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void upFailsForMissingClientNamespace();
    void serverReachableFromClient_data();
    void serverReachableFromClient();
    void downRemovesEverything();

private:
    std::unique_ptr<NetNamespace> m_client;
    std::unique_ptr<ProviderNetwork> m_provider;
};

namespace {

// Lists the pids that `ip netns pids` reports for the namespace, one per output line; blank lines
// are dropped, so empty output gives an empty list.
QStringList processesIn(const QString &namespaceName)
{
    QString output;
    NetNamespace::run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("pids"), namespaceName}, &output);
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Ended processes count as gone even while nobody has reaped them yet.
bool processAlive(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name in /proc/<pid>/stat sits in parentheses and may itself contain ')', so the
    // last one is used; the state letter follows two characters later, after the space. With no
    // ')' at all the process counts as alive.
    const int afterName = text.lastIndexOf(')');
    return afterName < 0 || text.mid(afterName + 2, 1) != "Z";
}

bool udpListening(const QString &namespaceName, quint16 port)
{
    QString output;
    // ss runs inside the namespace with -H (no header), -l (listening), -n (numeric) and -u (UDP),
    // filtered on the source port, so any non-blank output means a matching socket exists.
    NetNamespace::run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), namespaceName,
                       QStringLiteral("ss"), QStringLiteral("-Hlnu"), QStringLiteral("sport = :%1").arg(port)},
                      &output);
    return !output.trimmed().isEmpty();
}

} // namespace

void TestProviderNetwork::initTestCase()
{
    SKIP_WITHOUT_NAMESPACES();
    m_client = std::make_unique<NetNamespace>(QStringLiteral("cvprov"));
    QVERIFY2(m_client->isValid(), qPrintable(m_client->errorString()));
    QVERIFY2(m_client->enter(), qPrintable(m_client->errorString()));

    // The provider is given the client namespace's name, which it needs to attach to that
    // namespace.
    m_provider = std::make_unique<ProviderNetwork>(m_client->name());
    QVERIFY2(m_provider->up(), qPrintable(m_provider->errorString()));
    QVERIFY(m_provider->isUp());
}

void TestProviderNetwork::cleanupTestCase()
{
    // The provider is reset first, so its teardown runs while the client namespace still exists.
    m_provider.reset();
    m_client.reset();
}

void TestProviderNetwork::upFailsForMissingClientNamespace()
{
    // A name formed by appending "-missing", which no test creates.
    ProviderNetwork provider(m_client->name() + QStringLiteral("-missing"));
    QVERIFY(!provider.up());
    QVERIFY(!provider.isUp());
    QVERIFY2(provider.errorString().contains(QStringLiteral("does not exist")), qPrintable(provider.errorString()));
    // A failed up must not leave a namespace file behind.
    QVERIFY(!QFile::exists(QStringLiteral("/run/netns/") + provider.namespaceName()));
}

void TestProviderNetwork::serverReachableFromClient_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("address");
    QTest::addColumn<quint16>("port");

    const QString shared = m_provider->address();
    const QString routed = m_provider->routedAddress();
    QTest::newRow("openvpn udp") << true << shared << m_provider->udpPort();
    QTest::newRow("openvpn tcp") << false << shared << m_provider->tcpPort();
    QTest::newRow("stunnel") << false << shared << m_provider->stealthPort();
    // The routed rows repeat the TCP servers on the routed address; UDP is checked only once,
    // because its check ignores the address.
    QTest::newRow("openvpn tcp, routed") << false << routed << m_provider->tcpPort();
    QTest::newRow("stunnel, routed") << false << routed << m_provider->stealthPort();
}

void TestProviderNetwork::serverReachableFromClient()
{
    QFETCH(bool, udp);
    QFETCH(QString, address);
    QFETCH(quint16, port);

    if (udp) {
        // A datagram socket has no handshake to try from the client side.
        QVERIFY2(udpListening(m_provider->namespaceName(), port), qPrintable(m_provider->serverLogs()));
        return;
    }
    QTcpSocket socket;
    socket.connectToHost(address, port);
    QVERIFY2(socket.waitForConnected(5000),
             qPrintable(socket.errorString() + QLatin1Char('\n') + m_provider->serverLogs()));
}

void TestProviderNetwork::downRemovesEverything()
{
    const QString name = m_provider->namespaceName();
    const QStringList pids = processesIn(name);
    QCOMPARE(pids.size(), 3); // two openvpn servers and stunnel
    QString links;
    QVERIFY(m_client->exec({QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("link")}, &links));
    QVERIFY(links.contains(QStringLiteral("cv-provider")));
    const QString workDir = QStringLiteral("/tmp/corvale-e2e-") + name;
    QVERIFY(QDir(workDir).exists());

    m_provider->down();

    QVERIFY(!m_provider->isUp());
    QVERIFY(!QFile::exists(QStringLiteral("/run/netns/") + name));
    // Each pid recorded before down must now be missing or a zombie.
    for (const QString &pid : pids)
        QVERIFY2(!processAlive(pid), qPrintable(pid));
    QVERIFY(!QDir(workDir).exists());
    QVERIFY(m_client->exec({QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("link")}, &links));
    QVERIFY(!links.contains(QStringLiteral("cv-provider")));

    m_provider->down(); // nothing left to remove: still fine
    QVERIFY(!QFile::exists(QStringLiteral("/run/netns/") + name));
}

QTEST_GUILESS_MAIN(TestProviderNetwork)
#include "tst_providernetwork.moc"
