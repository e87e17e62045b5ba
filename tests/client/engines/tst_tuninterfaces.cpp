/*
 * Checks OpenVpnNetworkInterfaces against real kernel devices. Each test gets a new network
 * namespace: init makes it and cleanup drops it. The second test creates tun, tap and bridge links
 * there with ip commands through exec and reads back their kernel indexes. Each test then enters
 * the namespace before building the detector. With no links, detection is expected to report
 * nothing and log one critical line. With links, detect(true) is expected to give only the tun and
 * tap devices, and detect(false) to add the bridge.
 */
#include "logcapture.h"
#include "netnamespace.h"
#include "openvpnnetworkinterfaces.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

// Adapter detection on this system: the kernel's tun/tap devices, found in a
// namespace where the test makes them.
class TestTunInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noVpnAdapterIsReported();
    void findsTunAndTapDevicesWithTheirIndexes();

private:
    bool addLink(const QStringList &command);
    int interfaceIndex(const QString &name) const;

    std::unique_ptr<NetNamespace> m_namespace;
};

void TestTunInterfaces::init()
{
    SKIP_WITHOUT_NAMESPACES();
    // A new namespace for every test, so links made by one test cannot appear in the next.
    m_namespace = std::make_unique<NetNamespace>(QStringLiteral("cvtun"));
    QVERIFY2(m_namespace->isValid(), qPrintable(m_namespace->errorString()));
}

void TestTunInterfaces::cleanup()
{
    // QtTest runs cleanup after every test function, failed ones too, so the next init always
    // starts from a new namespace.
    m_namespace.reset();
}

// Runs one command inside the namespace and returns whether exec reported success. On failure it
// prints the command's output, so the failing QVERIFY has a reason beside it in the log.
bool TestTunInterfaces::addLink(const QStringList &command)
{
    QString output;
    const bool ok = m_namespace->exec(command, &output);
    if (!ok)
        qWarning().noquote() << output;
    return ok;
}

// The one-line output of `ip -o link show` starts with the index and a colon, so "7: tun7: ..."
// gives 7. Returns -1 when the output is empty or does not start that way, which the caller's > 0
// check catches.
int TestTunInterfaces::interfaceIndex(const QString &name) const
{
    QString output;
    m_namespace->exec({"ip", "-o", "link", "show", "dev", name}, &output);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^(\\d+): ")).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void TestTunInterfaces::noVpnAdapterIsReported()
{
    // Entering before the detector is built makes it look only at this namespace, which here holds
    // no link besides loopback.
    QVERIFY(m_namespace->enter());
    OpenVpnNetworkInterfaces detection;
    LogCapture log;

    detection.detect(true);
    QVERIFY(detection.isEmpty());
    detection.logInterfaces();
    QCOMPARE(log.lines(), QStringList{QStringLiteral("critical: NetworkInterfaces: No VPN interfaces found")});
}

void TestTunInterfaces::findsTunAndTapDevicesWithTheirIndexes()
{
    // The bridge is a non-VPN link: detect(true) must leave it out and detect(false) must include
    // it.
    QVERIFY(addLink({"ip", "link", "add", "br0", "type", "bridge"}));
    QVERIFY(addLink({"ip", "tuntap", "add", "dev", "tun7", "mode", "tun"}));
    QVERIFY(addLink({"ip", "tuntap", "add", "dev", "tap3", "mode", "tap"}));
    const int tun = interfaceIndex(QStringLiteral("tun7"));
    const int tap = interfaceIndex(QStringLiteral("tap3"));
    const int bridge = interfaceIndex(QStringLiteral("br0"));
    QVERIFY(tun > 0 && tap > 0 && bridge > 0);

    // The indexes were read through exec; entering now lets the detector see the same links and
    // indexes.
    QVERIFY(m_namespace->enter());
    OpenVpnNetworkInterfaces detection;

    detection.detect(true);
    NetworkInterfaces expected{{QStringLiteral("tun7"), tun}, {QStringLiteral("tap3"), tap}};
    QCOMPARE(detection.interfaces(), expected);

    LogCapture log;
    detection.logInterfaces();
    QVERIFY(log.has(QStringLiteral("info"),
                    QStringLiteral("NetworkInterfaces: Detected VPN interface, id: %1, name: 'tun7'").arg(tun)));

    // Every adapter but loopback.
    detection.detect(false);
    expected = {{QStringLiteral("br0"), bridge}, {QStringLiteral("tun7"), tun}, {QStringLiteral("tap3"), tap}};
    QCOMPARE(detection.interfaces(), expected);

    QVERIFY(OpenVpnNetworkInterfaces::isVpnDriverUsable());
}

QTEST_GUILESS_MAIN(TestTunInterfaces)
#include "tst_tuninterfaces.moc"
