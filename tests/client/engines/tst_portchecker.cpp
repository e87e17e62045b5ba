#include "logcapture.h"
#include "netnamespace.h"
#include "portchecker.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

const QString serverAddress = QStringLiteral("10.77.0.1");
// Nothing listens there: the kernel refuses at once.
const quint16 closedPort = 20;
// Connection requests are dropped: the attempt waits for an answer that never comes.
const quint16 droppedPort = 8080;
const QList<quint16> openPorts{80, 443};

} // namespace

// The port probe against a server address in a namespace of its own: some
// ports answer, one refuses, one swallows the connection request.
class TestPortChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reportsOpenPorts_data();
    void reportsOpenPorts();
    void timesOutOnceWhenNothingAnswers();

private:
    bool hasPendingAttempt(quint16 port) const;

    QString m_unavailable;
    std::unique_ptr<NetNamespace> m_namespace;
    QList<QTcpServer *> m_servers;
};

void TestPortChecker::initTestCase()
{
    m_unavailable = NetNamespace::unavailableReason();
}

void TestPortChecker::init()
{
    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs network namespaces: ") + m_unavailable));
    m_namespace = std::make_unique<NetNamespace>(QStringLiteral("cvpc"));
    QVERIFY2(m_namespace->isValid(), qPrintable(m_namespace->errorString()));
    QString output;
    // The setup commands run through exec before enter(); the servers are created only after
    // enter() so that they listen inside the namespace.
    QVERIFY2(m_namespace->exec({"ip", "addr", "add", serverAddress + "/32", "dev", "lo"}, &output), qPrintable(output));
    QVERIFY2(m_namespace->exec({"nft", "add table inet probe; add chain inet probe input { type filter hook input priority 0; };"
                                       " add rule inet probe input tcp dport " + QString::number(droppedPort) + " drop"},
                               &output),
             qPrintable(output));
    QVERIFY2(m_namespace->enter(), qPrintable(m_namespace->errorString()));
    for (const quint16 port : openPorts) {
        auto *server = new QTcpServer(this);
        QVERIFY2(server->listen(QHostAddress(serverAddress), port), qPrintable(server->errorString()));
        m_servers.append(server);
    }
}

void TestPortChecker::cleanup()
{
    // Servers are deleted and the list emptied before the namespace goes, so the next init starts
    // from an empty list.
    qDeleteAll(m_servers);
    m_servers.clear();
    m_namespace.reset();
}

// True while a connection attempt to the port still waits for its reply, found among the sockets
// ss lists, without a header, in the syn-sent state inside the namespace.
bool TestPortChecker::hasPendingAttempt(quint16 port) const
{
    QString output;
    m_namespace->exec({"ss", "-Htn", "state", "syn-sent"}, &output);
    return output.contains(serverAddress + QLatin1Char(':') + QString::number(port));
}

void TestPortChecker::reportsOpenPorts_data()
{
    QTest::addColumn<bool>("stopOnFirst");

    QTest::newRow("first port wins") << true;
    QTest::newRow("every port") << false;
}

void TestPortChecker::reportsOpenPorts()
{
    QFETCH(bool, stopOnFirst);

    LogCapture log;
    auto checker = std::make_unique<PortChecker>(serverAddress,
                                                 QList<quint16>{closedPort, droppedPort, openPorts.at(0), openPorts.at(1)}, 2);
    QSignalSpy available(checker.get(), &PortChecker::portIsAvailable);
    QSignalSpy timeout(checker.get(), &PortChecker::timeout);
    checker->start(stopOnFirst);
    QVERIFY(log.has(QStringLiteral("info"), QStringLiteral("PortChecker: Checking: 20, 8080, 80, 443")));

    QVERIFY(available.wait(5000));
    QVERIFY(openPorts.contains(available.first().first().value<ushort>()));
    QVERIFY(log.contains(QStringLiteral("PortChecker: Port '%1' is available").arg(available.first().first().toInt())));

    // Past the time limit: no timeout after a report, and the whole picture settled.
    QTest::qWait(3000);
    QCOMPARE(timeout.count(), 0);
    if (stopOnFirst) {
        QCOMPARE(available.count(), 1);
        // Every attempt was dropped with the report, the connected one included.
        QVERIFY(!hasPendingAttempt(droppedPort));
        int accepted = 0;
        for (QTcpServer *server : qAsConst(m_servers)) {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                ++accepted;
                QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
            }
        }
        // One or both open ports may have been connected before the report, so at least one
        // accepted socket is expected, each closed by the checker.
        QVERIFY(accepted >= 1);
    } else {
        QCOMPARE(available.count(), 2);
        QVERIFY(hasPendingAttempt(droppedPort));
        checker.reset();
        // Without stopping at the first port, the dropped attempt stays pending until the checker
        // is destroyed.
        QVERIFY(!hasPendingAttempt(droppedPort));
    }
}

void TestPortChecker::timesOutOnceWhenNothingAnswers()
{
    LogCapture log;
    PortChecker checker(serverAddress, {closedPort, droppedPort}, 1);
    QSignalSpy available(&checker, &PortChecker::portIsAvailable);
    QSignalSpy timeout(&checker, &PortChecker::timeout);
    checker.start(true);

    QVERIFY(timeout.wait(5000));
    // The extra wait shows that the timeout is reported once and not repeated.
    QTest::qWait(2000);
    QCOMPARE(timeout.count(), 1);
    QCOMPARE(available.count(), 0);
    QCOMPARE(log.count(QStringLiteral("info: PortChecker: Timeout")), 1);
}

QTEST_GUILESS_MAIN(TestPortChecker)
#include "tst_portchecker.moc"
