#include "logcapture.h"
#include "netnamespace.h"
#include "tcpserver.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <optional>

#include <pwd.h>

namespace {

const QString localAddress = QStringLiteral("127.0.0.1");
const quint16 managementPort = 61973;

// Socket tables as the kernel printed them on a little-endian machine, each
// with the listener on 127.0.0.1:61973 (or [::1]:61976), the peer's end owned
// by nobody (65534) and the listener's own end of the connection owned by root.
const QByteArray tcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const QByteArray tcpListener =
    "   0: 0100007F:F215 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1024104 1 "
    "0000000021c2798f 100 0 0 10 0\n";
const QByteArray tcpPeerOfNobody =
    "   2: 0100007F:B4B8 0100007F:F215 01 00000000:00000000 00:00000000 00000000 65534        0 1024120 2 "
    "000000000047a04e 20 0 0 10 -1\n";
const QByteArray tcpListenerEndOfRoot =
    "   4: 0100007F:F215 0100007F:B4B8 01 00000000:00000000 00:00000000 00000000     0        0 1024119 1 "
    "00000000b41f5f5e 20 0 0 10 -1\n";
const QByteArray tcpClosingWait =
    "   3: 0100007F:B4C6 0100007F:F215 06 00000000:00000000 03:0000173E 00000000     0        0 0 3 "
    "0000000011e49894\n";
const QByteArray tcp6Header =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";
const QByteArray tcp6Loopback =
    "   0: 00000000000000000000000001000000:F218 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 1034958 1 000000009c0e02d9 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:CFEC 00000000000000000000000001000000:F218 01 00000000:00000000 "
    "00:00000000 00000000 65534        0 1034972 2 0000000098d8511b 20 0 0 10 -1\n"
    "   2: 00000000000000000000000001000000:F218 00000000000000000000000001000000:CFEC 01 00000000:00000000 "
    "00:00000000 00000000     0        0 1034960 1 00000000ee0ce099 20 0 0 10 -1\n";
// An IPv6 socket of nobody that reached the IPv4 listener through ::ffff:127.0.0.1.
const QByteArray tcp6V4Mapped =
    "   0: 0000000000000000FFFF00000100007F:B4AE 0000000000000000FFFF00000100007F:F215 01 00000000:00000000 "
    "00:00000000 00000000 65534        0 1025031 2 00000000dd1de6d7 20 0 0 10 -1\n";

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
    void refusesAPeerOfAnotherUser();
    void releaseDeliversWrittenBytes_data();
    void releaseDeliversWrittenBytes();
    void socketOwnerFromTable_data();
    void socketOwnerFromTable();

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
    // The table parser needs no network.
    if (QByteArray(QTest::currentTestFunction()) == "socketOwnerFromTable")
        return;
    // m_unavailable is found once in initTestCase, so every network test is skipped here with the
    // same reason.
    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs network namespaces: ") + m_unavailable));
    m_namespace = std::make_unique<NetNamespace>(QStringLiteral("cvts"));
    QVERIFY2(m_namespace->isValid(), qPrintable(m_namespace->errorString()));
    QVERIFY2(m_namespace->enter(), qPrintable(m_namespace->errorString()));
}

void TestTcpServer::cleanup()
{
    // For socketOwnerFromTable the pointer is empty, and reset() on it does nothing.
    m_namespace.reset();
}

std::unique_ptr<QTcpSocket> TestTcpServer::connectPeer(TcpServer &server)
{
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(localAddress, managementPort);
    // waitForConnected only shows that the kernel completed the handshake; the second wait covers
    // the server actually taking the socket. If either fails the result is nullptr, which callers
    // check with QVERIFY.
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
    // Both calls together leave a single warning line.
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

    // Two whole lines with their CRLF and the start of a third are sent in one write.
    peer->write(">INFO:OpenVPN Management Interface\r\n>STATE:1,CONNECTED,Zürich\r\n>BYTE");
    QVERIFY(readyRead.wait(5000));
    QCOMPARE(server.readLine(), QStringLiteral(">INFO:OpenVPN Management Interface\r\n"));
    QCOMPARE(server.readLine(), QStringLiteral(">STATE:1,CONNECTED,Zürich\r\n"));
    // A line still on its way comes as far as it got.
    QCOMPARE(server.readLine(), QStringLiteral(">BYTE"));
    QCOMPARE(server.readLine(), QString());

    QSignalSpy peerReadyRead(peer.get(), &QTcpSocket::readyRead);
    // write returns the bytes sent: 21 for this command, newline included.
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
    // The expected error is a refusal of the connection itself. So while a peer is held nothing
    // accepts on the port, and the first peer stays.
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
    // Once the peer is gone, the server behaves as before any peer: empty reads and a zero-byte
    // write with the warning.
    QCOMPARE(server.write(QStringLiteral("signal SIGTERM\n")), qint64(0));
    QVERIFY(log.has(QStringLiteral("warning"), QStringLiteral("TcpServer: Socket is not opened")));
}

void TestTcpServer::listenAgainOnTheSamePort()
{
    TcpServer server;
    QVERIFY(server.listen(localAddress, managementPort));
    // A second listen() while already listening without a peer still succeeds.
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
    // The warning carries the numeric socket error followed by a comma; serverStarted is only
    // emitted for a successful listen.
    QVERIFY(log.contains(QStringLiteral("warning: TcpServer: Can't start TCP server, %1,")
                             .arg(int(QAbstractSocket::AddressInUseError))));
}

void TestTcpServer::refusesAPeerOfAnotherUser()
{
    // runuser is searched only in /usr/sbin and /sbin.
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    const passwd *nobody = ::getpwnam("nobody");
    // Without runuser or the user nobody, there is no second local user to connect with.
    if (runuser.isEmpty() || !nobody)
        QSKIP("needs runuser and the user nobody");
    const uint nobodyUid = nobody->pw_uid;

    TcpServer server;
    QVERIFY(server.listen(localAddress, managementPort));
    LogCapture log;

    // Another local program gets in first. It prints whatever the channel
    // hands it and ends once the channel is closed on it.
    QProcess intruder;
    // bash's /dev/tcp opens the connection as nobody, and cat copies whatever arrives to stdout.
    // Exit code 0 with empty output therefore means the server closed the channel without writing
    // to it.
    intruder.start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), QStringLiteral("bash"),
                             QStringLiteral("-c"),
                             QStringLiteral("exec 3<>/dev/tcp/%1/%2 && cat <&3").arg(localAddress).arg(managementPort)});
    // The intruder ending at all shows the channel was closed on it; a server that kept it would
    // leave cat waiting until the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(intruder.state() == QProcess::NotRunning, 10000);
    QCOMPARE(intruder.exitCode(), 0);
    QCOMPARE(intruder.readAllStandardOutput(), QByteArray());
    const QStringList refusals = log.lines().filter(QStringLiteral("Refused connection"));
    // Exactly one refusal is logged, naming the peer's address and the owner uid found for it.
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().startsWith(QStringLiteral("warning: TcpServer: Refused connection from %1:").arg(localAddress))
                 && refusals.first().endsWith(QStringLiteral(", owner uid %1").arg(nobodyUid)),
             qPrintable(refusals.first()));
    QVERIFY(!server.isConnected());

    // The port stayed open for the real program, which runs as root.
    auto program = connectPeer(server);
    QVERIFY(program);
    QVERIFY(log.contains(QStringLiteral("TcpServer: Created new connection")));
}

void TestTcpServer::releaseDeliversWrittenBytes_data()
{
    QTest::addColumn<QByteArray>("unreadFromPeer");
    QTest::newRow("quiet peer") << QByteArray();
    // This row leaves bytes unread on the server's end. Closing a socket with unread received data
    // makes Linux reset the connection, which could drop the pending command.
    QTest::newRow("peer's own lines not yet read") << QByteArray(">LOG:1700000000,I,MANAGEMENT: CMD 'state on'\r\n");
}

// The engine's last words to openvpn are written just before it lets the
// channel go.
void TestTcpServer::releaseDeliversWrittenBytes()
{
    QFETCH(QByteArray, unreadFromPeer);
    // The server is held in a unique_ptr so it can be destroyed at a chosen moment while the peer
    // lives on.
    auto server = std::make_unique<TcpServer>();
    QVERIFY(server->listen(localAddress, managementPort));
    auto peer = connectPeer(*server);
    QVERIFY(peer);
    QByteArray received;
    // Bytes are gathered both as they arrive and after the disconnect, so a command split over
    // several reads still compares whole.
    connect(peer.get(), &QTcpSocket::readyRead, peer.get(), [&received, &peer] { received += peer->readAll(); });

    if (!unreadFromPeer.isEmpty()) {
        // The peer's line is handed to the kernel before the server writes, so it sits unread when
        // the server is destroyed.
        peer->write(unreadFromPeer);
        QVERIFY(peer->waitForBytesWritten(5000));
    }
    const QByteArray command = "signal SIGTERM\r\n";
    QCOMPARE(server->write(QString::fromLatin1(command)), qint64(command.size()));
    // Destroying the server right after the write is the release under test; the peer must still
    // get every byte before it sees the close.
    server.reset();

    QTRY_VERIFY_WITH_TIMEOUT(peer->state() == QAbstractSocket::UnconnectedState, 5000);
    received += peer->readAll();
    QCOMPARE(received, command);
}

void TestTcpServer::socketOwnerFromTable_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("peerAddress");
    QTest::addColumn<int>("peerPort");
    QTest::addColumn<QString>("listenerAddress");
    QTest::addColumn<int>("listenerPort");
    QTest::addColumn<int>("owner"); // -1: none found

    // The table holds rows for both ends of one connection. Searching with the peer's port as
    // local and the listener's as remote must pick the nobody row, and swapping the roles in the
    // next row must pick root's.
    const QByteArray ipv4 = tcpHeader + tcpListener + tcpPeerOfNobody + tcpClosingWait + tcpListenerEndOfRoot;
    QTest::newRow("IPv4 peer, not the listener's own end")
        << ipv4 << "127.0.0.1" << 0xB4B8 << "127.0.0.1" << 61973 << 65534;
    QTest::newRow("IPv4 listener's own end") << ipv4 << "127.0.0.1" << 61973 << "127.0.0.1" << 0xB4B8 << 0;
    // That row is owned by uid 0 yet expected to give none, so connections in their closing wait
    // are passed over.
    QTest::newRow("IPv4 connection in its closing wait") << ipv4 << "127.0.0.1" << 0xB4C6 << "127.0.0.1" << 61973 << -1;
    QTest::newRow("IPv4 other port") << ipv4 << "127.0.0.1" << 0xB4B9 << "127.0.0.1" << 61973 << -1;
    QTest::newRow("IPv4 other listener") << ipv4 << "127.0.0.1" << 0xB4B8 << "127.0.0.1" << 61976 << -1;
    QTest::newRow("IPv4 address differs") << ipv4 << "127.0.0.2" << 0xB4B8 << "127.0.0.1" << 61973 << -1;
    // IPv6 addresses are looked up in the tcp6 table with the same local and remote pairing.
    QTest::newRow("IPv6 loopback peer") << tcp6Header + tcp6Loopback << "::1" << 0xCFEC << "::1" << 61976 << 65534;
    // An IPv4 peer and listener are matched against IPv4-mapped entries of the tcp6 table. In the
    // next row, the mapped forms a dual-stack listener reports are matched against the plain IPv4
    // table.
    QTest::newRow("IPv6 peer on an IPv4 listener")
        << tcp6Header + tcp6V4Mapped << "127.0.0.1" << 0xB4AE << "127.0.0.1" << 61973 << 65534;
    QTest::newRow("IPv4 peer on a dual-stack listener")
        << ipv4 << "::ffff:127.0.0.1" << 0xB4B8 << "::ffff:127.0.0.1" << 61973 << 65534;
    QTest::newRow("empty table") << QByteArray() << "127.0.0.1" << 0xB4B8 << "127.0.0.1" << 61973 << -1;
    // A row cut short and a row with a non-hex digit are both skipped rather than read as a match.
    QTest::newRow("damaged lines")
        << QByteArray("   2: 0100007F:B4B8 0100007F:F215 01\n   2: 0100007F:B4B8 0100007G:F215 01 00000000:00000000 "
                      "00:00000000 00000000 65534        0 1024120 2\n")
        << "127.0.0.1" << 0xB4B8 << "127.0.0.1" << 61973 << -1;
}

void TestTcpServer::socketOwnerFromTable()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, peerAddress);
    QFETCH(int, peerPort);
    QFETCH(QString, listenerAddress);
    QFETCH(int, listenerPort);
    QFETCH(int, owner);

    const std::optional<uint> found =
        TcpServer::socketOwnerFromTable(table, QHostAddress(peerAddress), quint16(peerPort), QHostAddress(listenerAddress),
                                        quint16(listenerPort), QSysInfo::LittleEndian);
    QCOMPARE(found.has_value(), owner >= 0);
    if (found)
        QCOMPARE(int(*found), owner);
}

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcpserver.moc"
