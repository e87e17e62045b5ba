#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The local end of an engine's management channel: the VPN program connects to
// it as a client. Exactly one peer is accepted per listen(); after that the
// port is closed until the next listen().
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
    void releaseListener();
    void releaseConnection();

    QTcpServer *m_listener = nullptr;
    QPointer<QTcpSocket> m_connection;
    bool m_error = false;
};
