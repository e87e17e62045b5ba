/*
 * Opens one IPv4 TCP connection to a host and port, reporting success through portIsAvailable();
 * abort() and the destructor reset the socket, whatever state it is in.
 */
#include "tcpconnection.h"

#include <QTcpSocket>

TcpConnection::TcpConnection(const QString &host, quint16 port, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_socket(new QTcpSocket(this))
    , m_port(port)
{
    setObjectName(QStringLiteral("TcpConnection"));
    connect(m_socket, &QTcpSocket::connected, this, &TcpConnection::onConnected);
}

TcpConnection::~TcpConnection()
{
    abort();
}

void TcpConnection::connectToServer()
{
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
}

void TcpConnection::abort()
{
    m_socket->abort();
}

void TcpConnection::onConnected()
{
    // peerPort() is the port that was reached, so this reports m_port.
    emit portIsAvailable(m_socket->peerPort());
}
