/*
 * Runs an engine's applyIpv6Mode inside a private network namespace against a live service. A
 * scripted network-tool writes its arguments to a file, which shows whether the IPv6 setting
 * became the --ipv6 enable or disable arguments. The order matters: the namespace is entered and
 * the bastion started before the program folder variable is set and the controller connects, and
 * only then is the engine driven.
 */
#include "bastionprocess.h"
#include "netnamespace.h"
#include "servicecontroller.h"
#include "testengine.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The IPv6 switch of an engine reaches the real network tool through the real
// service: a recording network-tool in the service's program folder shows the
// arguments it was started with.
class TestEngineNetworkTool : public QObject
{
    Q_OBJECT

private slots:
    void networkToolFollowsTheIpv6Setting_data();
    void networkToolFollowsTheIpv6Setting();
};

void TestEngineNetworkTool::networkToolFollowsTheIpv6Setting_data()
{
    QTest::addColumn<bool>("ipv6Enabled");
    QTest::addColumn<QString>("arguments");

    QTest::newRow("IPv6 on") << true << "[--ipv6]\n[enable]\n";
    QTest::newRow("IPv6 off") << false << "[--ipv6]\n[disable]\n";
}

void TestEngineNetworkTool::networkToolFollowsTheIpv6Setting()
{
    QFETCH(bool, ipv6Enabled);
    QFETCH(QString, arguments);
    SKIP_WITHOUT_NAMESPACES();

    NetNamespace space(QStringLiteral("cvnt"));
    QVERIFY2(space.isValid(), qPrintable(space.errorString()));
    QVERIFY2(space.enter(), qPrintable(space.errorString()));
    BastionProcess bastion;
    QVERIFY2(bastion.isValid(), qPrintable(bastion.errorString()));
    // Each argument is written bracketed on its own line to a temporary file that is then renamed,
    // so the .args file appears only once complete and the wait below never reads half of it.
    QVERIFY(bastion.addProgram(QStringLiteral("network-tool"), R"(printf '[%s]\n' "$@" > "$0.tmp" && mv "$0.tmp" "$0.args")"));
    QVERIFY2(bastion.start(), qPrintable(bastion.errorString()));
    qputenv("CORVALE_PROGRAM_FOLDER", QFile::encodeName(bastion.folder()));

    ServiceController controller(true);
    QSignalSpy connected(&controller, &ServiceController::connected);
    // The engine is driven only after the controller reports a connection to the service.
    QVERIFY(connected.wait(5000));

    TestEngine engine;
    ConnectionParameters parameters;
    parameters.ipv6Enabled = ipv6Enabled;
    engine.setConnectionParameters(parameters);
    engine.applyIpv6Mode();

    const QString recorded = bastion.filePath(QStringLiteral("network-tool.args"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recorded), 10000);
    QFile file(recorded);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), arguments);
}

QTEST_GUILESS_MAIN(TestEngineNetworkTool)
#include "tst_enginenetworktool.moc"
