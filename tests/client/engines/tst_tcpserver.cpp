#include "logcapture.h"
#include "netnamespace.h"
#include "tcpserver.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

const QString localAddress = QStringLiteral("127.0.0.1");
const quint16 managementPort = 61973;

} // namespace

// The management listener on its real port, in a namespace of its own so that
// the port is free; plain sockets play the VPN program.
class TestTcpServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusesToReadOrWriteWithoutAPeer();
    void readsAndWritesLines();
    void acceptsOnlyOnePeer();
    void peerClosingEndsTheConnection();
    void listenAgainOnTheSamePort();
    void listenFailsOnAPortInUse();

private:
    // Connects a peer and waits until the server has taken it.
    std::unique_ptr<QTcpSocket> connectPeer(TcpServer &server);

    QString m_unavailable;
    std::unique_ptr<NetNamespace> m_namespace;
};

void TestTcpServer::initTestCase()
{
    m_unavailable = NetNamespace::unavailableReason();
}

void TestTcpServer::init()
{
    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs network namespaces: ") + m_unavailable));
    m_namespace = std::make_unique<NetNamespace>(QStringLiteral("cvts"));
    QVERIFY2(m_namespace->isValid(), qPrintable(m_namespace->errorString()));
    QVERIFY2(m_namespace->enter(), qPrintable(m_namespace->errorString()));
}

void TestTcpServer::cleanup()
{
    m_namespace.reset();
}

std::unique_ptr<QTcpSocket> TestTcpServer::connectPeer(TcpServer &server)
{
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(localAddress, managementPort);
    if (!peer->waitForConnected(5000) || !QTest::qWaitFor([&server] { return server.isConnected(); }, 5000))
        return nullptr;
    return peer;
}

void TestTcpServer::refusesToReadOrWriteWithoutAPeer()
{
    TcpServer server;
    LogCapture log;
    QVERIFY(!server.isConnected());
    QCOMPARE(server.readLine(), QString());
    QCOMPARE(server.write(QStringLiteral("hold\n")), qint64(0));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("warning: TcpServer: Socket is not opened")});
}

void TestTcpServer::readsAndWritesLines()
{
    TcpServer server;
    QSignalSpy started(&server, &TcpServer::serverStarted);
    QSignalSpy readyRead(&server, &TcpServer::readyRead);
    QVERIFY(server.listen(localAddress, managementPort));
    QCOMPARE(started.count(), 1);
    auto peer = connectPeer(server);
    QVERIFY(peer);

    peer->write(">INFO:OpenVPN Management Interface\r\n>STATE:1,CONNECTED,Zürich\r\n>BYTE");
    QVERIFY(readyRead.wait(5000));
    QCOMPARE(server.readLine(), QStringLiteral(">INFO:OpenVPN Management Interface\r\n"));
    QCOMPARE(server.readLine(), QStringLiteral(">STATE:1,CONNECTED,Zürich\r\n"));
    // A line still on its way comes as far as it got.
    QCOMPARE(server.readLine(), QStringLiteral(">BYTE"));
    QCOMPARE(server.readLine(), QString());

    QSignalSpy peerReadyRead(peer.get(), &QTcpSocket::readyRead);
    QCOMPARE(server.write(QStringLiteral("username \"Auth\" user\n")), qint64(21));
    QVERIFY(peerReadyRead.wait(5000));
    QCOMPARE(peer->readAll(), QByteArray("username \"Auth\" user\n"));
}

void TestTcpServer::acceptsOnlyOnePeer()
{
    TcpServer server;
    QVERIFY(server.listen(localAddress, managementPort));
    auto first = connectPeer(server);
    QVERIFY(first);

    QTcpSocket second;
    QSignalSpy refused(&second, &QTcpSocket::errorOccurred);
    second.connectToHost(localAddress, managementPort);
    QVERIFY(refused.wait(5000));
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(server.isConnected());
}

void TestTcpServer::peerClosingEndsTheConnection()
{
    TcpServer server;
    QVERIFY(server.listen(localAddress, managementPort));
    auto peer = connectPeer(server);
    QVERIFY(peer);

    peer->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(!server.isConnected(), 5000);
    LogCapture log;
    QCOMPARE(server.readLine(), QString());
    QCOMPARE(server.write(QStringLiteral("signal SIGTERM\n")), qint64(0));
    QVERIFY(log.has(QStringLiteral("warning"), QStringLiteral("TcpServer: Socket is not opened")));
}

void TestTcpServer::listenAgainOnTheSamePort()
{
    TcpServer server;
    QVERIFY(server.listen(localAddress, managementPort));
    QVERIFY(server.listen(localAddress, managementPort));
    auto first = connectPeer(server);
    QVERIFY(first);

    // Once that peer is gone, the next run of the program is taken after a new listen().
    first->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(!server.isConnected(), 5000);
    QVERIFY(server.listen(localAddress, managementPort));
    auto second = connectPeer(server);
    QVERIFY(second);
    QSignalSpy readyRead(&server, &TcpServer::readyRead);
    second->write("hello\n");
    QVERIFY(readyRead.wait(5000));
    QCOMPARE(server.readLine(), QStringLiteral("hello\n"));
}

void TestTcpServer::listenFailsOnAPortInUse()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress(localAddress), managementPort));
    TcpServer server;
    QSignalSpy started(&server, &TcpServer::serverStarted);
    LogCapture log;

    QVERIFY(!server.listen(localAddress, managementPort));
    QCOMPARE(started.count(), 0);
    QVERIFY(log.contains(QStringLiteral("warning: TcpServer: Can't start TCP server, %1,")
                             .arg(int(QAbstractSocket::AddressInUseError))));
}

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcpserver.moc"
