#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSysInfo>

#include <optional>

class QTcpServer;
class QTcpSocket;

// The local end of an engine's management channel: the VPN program connects to
// it as a client. Exactly one peer is accepted per listen(); after that the
// port is closed until the next listen(). The channel carries the user's VPN
// password, so only a peer whose socket belongs to the account the service
// runs its programs as, or to this client's own account, is taken; any other
// local program is turned away and the port stays open for the real one.
class TcpServer : public QObject
{
    Q_OBJECT

public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    bool listen(const QString &address, quint16 port);
    // One line (up to and including its line feed, or whatever is buffered
    // when no line feed is), or an empty text when there is no usable peer.
    QString readLine();
    qint64 write(const QString &text);
    bool isConnected() const;

    // The user id owning the socket whose own end is address:port and whose
    // other end is remoteAddress:remotePort, found in a socket table as the
    // kernel prints it in /proc/net/tcp and /proc/net/tcp6 (addresses as
    // 32-bit words in the machine's byte order, byteOrder). Entries without a
    // socket behind them (a connection in its closing wait) have no owner.
    static std::optional<uint> socketOwnerFromTable(const QByteArray &table, const QHostAddress &address,
                                                    quint16 port, const QHostAddress &remoteAddress,
                                                    quint16 remotePort,
                                                    QSysInfo::Endian byteOrder = QSysInfo::ByteOrder);

signals:
    void readyRead();
    void serverStarted();
    void socketError(QAbstractSocket::SocketError socketError);

public slots:
    void onAcceptError(QAbstractSocket::SocketError socketError);
    void onNewConnection();
    void onReadyRead();
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError socketError);

private:
    // Platform part: whether the peer's end belongs to an account allowed on
    // the channel; owner names that account for the log.
    static bool isTrustedPeer(const QTcpSocket &peer, QString *owner);

    void refusePeer(QTcpSocket *peer, const QString &owner);
    void acceptPeer(QTcpSocket *peer);
    void releaseListener();
    void releaseConnection();
    static void closeAfterPendingWrites(QTcpSocket *connection);

    QTcpServer *m_listener = nullptr;
    QPointer<QTcpSocket> m_connection;
    bool m_error = false;
};
