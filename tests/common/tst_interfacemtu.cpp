/*
 * Creates a tun device d0 in a network namespace of the test's own and checks that
 * Utils::setInterfaceMtu, given the device's interface index, sets the requested MTU, or 1500 for
 * zero and negative sizes. ip runs the ip tool and reports success only for a normal exit with
 * code 0; currentMtu reads the MTU back from its one-line output. initTestCase must succeed before
 * any row runs, and each row first sets 1280 so a change is visible.
 */
#include "logcapture.h"
#include "netnamespace.h"
#include "utils.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <net/if.h>

// Sets the MTU of a tun interface, the kind the VPN programs make, in a network
// namespace of the test's own.
class TestInterfaceMtu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void setsTheMtu_data();
    void setsTheMtu();

private:
    static bool ip(const QStringList &arguments, QString *output = nullptr);
    static int currentMtu();

    std::unique_ptr<NetNamespace> m_namespace;
    // Looked up once in initTestCase; the device lives as long as the namespace, so every row uses
    // the same index.
    int m_index = 0;
};

bool TestInterfaceMtu::ip(const QStringList &arguments, QString *output)
{
    QProcess process;
    // Merged so the tool's error text ends up in output for the failure messages.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    // A program that fails to start or runs past the default wait of waitForFinished also gives
    // false.
    const bool ok = process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

int TestInterfaceMtu::currentMtu()
{
    QString output;
    if (!ip({QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("d0")}, &output))
        return -1;
    // Without a match the capture is empty and toInt gives 0.
    return QRegularExpression(QStringLiteral("\\bmtu (\\d+)")).match(output).captured(1).toInt();
}

void TestInterfaceMtu::initTestCase()
{
    SKIP_WITHOUT_NAMESPACES();
    m_namespace = std::make_unique<NetNamespace>(QStringLiteral("cvmtu"));
    QVERIFY2(m_namespace->isValid(), qPrintable(m_namespace->errorString()));
    QVERIFY2(m_namespace->enter(), qPrintable(m_namespace->errorString()));
    QString output;
    QVERIFY2(ip({"tuntap", "add", "dev", "d0", "mode", "tun"}, &output), qPrintable(output));
    // if_nametoindex returns 0 for an unknown name; it finds d0 because the process entered the
    // namespace first.
    m_index = static_cast<int>(if_nametoindex("d0"));
    QVERIFY(m_index > 0);
}

void TestInterfaceMtu::cleanupTestCase()
{
    m_namespace.reset();
}

void TestInterfaceMtu::setsTheMtu_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expected");

    QTest::newRow("given size") << 1400 << 1400;
    QTest::newRow("large size") << 9000 << 9000;
    // No size set falls back to the Ethernet default.
    QTest::newRow("zero") << 0 << 1500;
    QTest::newRow("negative") << -5 << 1500;
}

void TestInterfaceMtu::setsTheMtu()
{
    QFETCH(int, requested);
    QFETCH(int, expected);

    // 1280 differs from every expected value, so a call that changed nothing would fail the
    // comparison.
    QVERIFY(ip({"link", "set", "dev", "d0", "mtu", "1280"}));
    QCOMPARE(currentMtu(), 1280);

    LogCapture capture(LogCapture::Swallow);
    // 0 is the success result, matching the exit code in the logged message.
    QCOMPARE(Utils::setInterfaceMtu(m_index, requested), 0);
    QCOMPARE(currentMtu(), expected);
    QCOMPARE(capture.messages(QtInfoMsg), QStringList{QStringLiteral("Utils: 'Set mtu size' command finished with code: 0")});
}

QTEST_GUILESS_MAIN(TestInterfaceMtu)
#include "tst_interfacemtu.moc"
