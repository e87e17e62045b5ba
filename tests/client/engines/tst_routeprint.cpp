#include "openvpnnetworkinterfaces.h"

#include <QFile>
#include <QtTest>

Q_DECLARE_METATYPE(NetworkInterfaces)

namespace {

// The output of "route print" on a Windows machine with two TAP adapters, as
// the child process hands it over: split at line feeds, carriage returns kept.
QStringList recordedRoutePrint()
{
    QFile file(QStringLiteral(CORVALE_TEST_DATA_DIR "/route-print.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
}

} // namespace

class TestRoutePrint : public QObject
{
    Q_OBJECT

private slots:
    void readsTheInterfaceList_data();
    void readsTheInterfaceList();
};

void TestRoutePrint::readsTheInterfaceList_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("vpnOnly");
    QTest::addColumn<NetworkInterfaces>("interfaces");

    const QStringList recorded = recordedRoutePrint();
    const NetworkInterface tap{QStringLiteral("TAP-Windows Adapter V9"), 13};
    const NetworkInterface secondTap{QStringLiteral("TAP-Windows Adapter V9 #2"), 21};
    const NetworkInterface ethernet{QStringLiteral("Intel(R) PRO/1000 MT Desktop Adapter"), 7};

    QTest::newRow("TAP adapters only") << recorded << true << NetworkInterfaces{tap, secondTap};
    // Loopback and the adapters without a hardware address are left out, and
    // so is everything outside the interface list.
    QTest::newRow("every adapter") << recorded << false << NetworkInterfaces{tap, secondTap, ethernet};
    QTest::newRow("nothing printed") << QStringList{QString()} << false << NetworkInterfaces{};
    QTest::newRow("index with blanks around it")
        << QStringList{QStringLiteral("  9 ...00 ff 00 00 00 01 ......TAP-Windows Adapter V9   ")} << true
        << NetworkInterfaces{{QStringLiteral("TAP-Windows Adapter V9"), 9}};
}

void TestRoutePrint::readsTheInterfaceList()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, vpnOnly);
    QFETCH(NetworkInterfaces, interfaces);

    QVERIFY(!lines.isEmpty());
    const NetworkInterfaces parsed = OpenVpnNetworkInterfaces::parseRoutePrint(lines, vpnOnly);
    QCOMPARE(parsed.size(), interfaces.size());
    for (int i = 0; i < parsed.size(); ++i) {
        QCOMPARE(parsed.at(i).name, interfaces.at(i).name);
        QCOMPARE(parsed.at(i).id, interfaces.at(i).id);
    }
}

QTEST_GUILESS_MAIN(TestRoutePrint)
#include "tst_routeprint.moc"
