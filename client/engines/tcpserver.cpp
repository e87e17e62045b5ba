#include "tcpserver.h"

#include "logger.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {

// How long a released connection may take to hand its last bytes to a peer
// that does not read them.
const int closingTimeLimitMs = 5000;

// One socket table entry's end, "HEX:PORT": an IPv4 address as one 32-bit
// word, an IPv6 address as four, each printed as a number in the machine's
// byte order.
bool parseTableEndpoint(const QByteArray &text, QSysInfo::Endian byteOrder, QHostAddress *address, quint16 *port)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 2 || parts.at(1).size() != 4)
        return false;
    const QByteArray &hex = parts.at(0);
    if (hex.size() != 8 && hex.size() != 32)
        return false;

    quint8 bytes[16];
    for (int word = 0; word * 8 < hex.size(); ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        if (byteOrder == QSysInfo::LittleEndian)
            qToLittleEndian(value, bytes + word * 4);
        else
            qToBigEndian(value, bytes + word * 4);
    }
    bool ok = false;
    *port = parts.at(1).toUShort(&ok, 16);
    if (!ok)
        return false;
    *address = hex.size() == 8 ? QHostAddress(qFromBigEndian<quint32>(bytes)) : QHostAddress(bytes);
    return true;
}

bool sameEndpoint(const QHostAddress &address, quint16 port, const QHostAddress &otherAddress, quint16 otherPort)
{
    // A peer on an IPv6 socket reaching an IPv4 listener appears as ::ffff:a.b.c.d.
    return port == otherPort && address.isEqual(otherAddress, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace

TcpServer::TcpServer(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("TcpServer"));
}

TcpServer::~TcpServer()
{
    releaseConnection();
    releaseListener();
}

void TcpServer::releaseListener()
{
    if (!m_listener)
        return;
    m_listener->close();
    delete m_listener;
    m_listener = nullptr;
}

void TcpServer::releaseConnection()
{
    if (!m_connection)
        return;
    QTcpSocket *connection = m_connection;
    m_connection = nullptr;
    connection->disconnect(this);
    if (m_error || connection->state() != QAbstractSocket::ConnectedState) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    closeAfterPendingWrites(connection);
}

// The engine writes its last command ("signal SIGTERM") and releases the
// channel right away: an abort would drop those bytes on the way.
void TcpServer::closeAfterPendingWrites(QTcpSocket *connection)
{
    connection->flush();
    connection->disconnectFromHost();
    if (connection->state() == QAbstractSocket::UnconnectedState) {
        connection->deleteLater();
        return;
    }
    // The kernel has not taken every byte yet: the socket finishes on its own,
    // outliving this server if need be, and gives up after the time limit.
    connection->setParent(nullptr);
    connect(connection, &QAbstractSocket::disconnected, connection, &QObject::deleteLater);
    QTimer::singleShot(closingTimeLimitMs, connection, [connection] {
        connection->abort();
        connection->deleteLater();
    });
}

bool TcpServer::listen(const QString &address, quint16 port)
{
    releaseListener();
    m_listener = new QTcpServer(this);
    m_listener->setMaxPendingConnections(1);
    connect(m_listener, &QTcpServer::acceptError, this, &TcpServer::onAcceptError);
    connect(m_listener, &QTcpServer::newConnection, this, &TcpServer::onNewConnection);
    if (m_listener->listen(QHostAddress(address), port)) {
        emit serverStarted();
        return true;
    }
    qWarning().noquote() << objectName()
            + QStringLiteral(": Can't start TCP server, %1,%2").arg(m_listener->serverError()).arg(m_listener->errorString());
    return false;
}

void TcpServer::onNewConnection()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *pending = m_listener->nextPendingConnection();
        QString owner;
        if (isTrustedPeer(*pending, &owner)) {
            acceptPeer(pending);
            return;
        }
        refusePeer(pending, owner);
    }
}

void TcpServer::refusePeer(QTcpSocket *peer, const QString &owner)
{
    qWarning().noquote() << objectName()
            + QStringLiteral(": Refused connection from %1:%2, owner uid %3")
                  .arg(peer->peerAddress().toString())
                  .arg(peer->peerPort())
                  .arg(owner);
    peer->abort();
    peer->deleteLater();
}

void TcpServer::acceptPeer(QTcpSocket *peer)
{
    Logger::log(objectName(), QStringLiteral("Created new connection"));
    m_error = false;
    // A peer from an earlier listen() must not outlive its replacement: its end
    // would otherwise be taken for the end of the new one.
    releaseConnection();
    m_connection = peer;
    m_connection->setParent(this);
    m_listener->close();
    connect(m_connection, &QTcpSocket::disconnected, this, &TcpServer::onSocketDisconnected);
    connect(m_connection, &QTcpSocket::connected, this, &TcpServer::onSocketConnected);
    connect(m_connection, &QTcpSocket::readyRead, this, &TcpServer::onReadyRead);
    connect(m_connection, &QTcpSocket::errorOccurred, this, &TcpServer::onSocketError);
}

bool TcpServer::isConnected() const
{
    return !m_error && m_connection && m_connection->isOpen();
}

QString TcpServer::readLine()
{
    if (!isConnected()) {
        qWarning().noquote() << objectName() + QStringLiteral(": Socket is not opened");
        return QString();
    }
    return QString::fromUtf8(m_connection->readLine());
}

qint64 TcpServer::write(const QString &text)
{
    if (!isConnected())
        return 0;
    return m_connection->write(text.toUtf8());
}

void TcpServer::onReadyRead()
{
    emit readyRead();
}

void TcpServer::onSocketConnected()
{
    Logger::log(objectName(), QStringLiteral("Socket connected"));
}

void TcpServer::onSocketDisconnected()
{
    if (sender() != m_connection)
        return;
    releaseConnection();
}

void TcpServer::onSocketError(QAbstractSocket::SocketError error)
{
    if (sender() != m_connection)
        return;
    qWarning().noquote() << objectName() + QStringLiteral(": On error: %1").arg(m_connection->errorString());
    m_connection->abort();
    m_error = true;
    emit socketError(error);
}

void TcpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    qWarning().noquote() << objectName() + QStringLiteral(": Accept error: %1").arg(error);
}

std::optional<uint> TcpServer::socketOwnerFromTable(const QByteArray &table, const QHostAddress &address, quint16 port,
                                                    const QHostAddress &remoteAddress, quint16 remotePort,
                                                    QSysInfo::Endian byteOrder)
{
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    enum Column { LocalEnd = 1, RemoteEnd = 2, Uid = 7, Inode = 9, ColumnCount };
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() < ColumnCount)
            continue;
        QHostAddress localAddress, otherAddress;
        quint16 localPort = 0, otherPort = 0;
        if (!parseTableEndpoint(columns.at(LocalEnd), byteOrder, &localAddress, &localPort)
            || !parseTableEndpoint(columns.at(RemoteEnd), byteOrder, &otherAddress, &otherPort))
            continue;
        if (!sameEndpoint(localAddress, localPort, address, port)
            || !sameEndpoint(otherAddress, otherPort, remoteAddress, remotePort))
            continue;
        // A connection in its closing wait is listed with uid 0 and no socket
        // (inode 0): nobody owns it, least of all root.
        if (columns.at(Inode) == "0")
            continue;
        bool ok = false;
        const uint uid = columns.at(Uid).toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}
