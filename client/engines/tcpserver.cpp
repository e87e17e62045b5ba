#include "tcpserver.h"

#include "logger.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>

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
    m_connection->disconnect(this);
    m_connection->abort();
    m_connection->deleteLater();
    m_connection = nullptr;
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
    QTcpSocket *pending = m_listener ? m_listener->nextPendingConnection() : nullptr;
    if (!pending)
        return;
    Logger::log(objectName(), QStringLiteral("Created new connection"));
    m_error = false;
    // A peer from an earlier listen() must not outlive its replacement: its end
    // would otherwise be taken for the end of the new one.
    releaseConnection();
    m_connection = pending;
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
