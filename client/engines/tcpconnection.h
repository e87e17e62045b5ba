#pragma once

#include <QObject>
#include <QString>

class QTcpSocket;

// One attempt to open a TCP connection to a port; reports the port once the
// handshake completed. Refused or unanswered attempts are never reported.
class TcpConnection : public QObject
{
    Q_OBJECT

public:
    TcpConnection(const QString &host, quint16 port, QObject *parent = nullptr);
    ~TcpConnection() override;

    void connectToServer();
    // Resets an established connection, or abandons the attempt in progress.
    void abort();

    quint16 port() const { return m_port; }

signals:
    void portIsAvailable(ushort port);

public slots:
    void onConnected();

private:
    const QString m_host;
    QTcpSocket *m_socket;
    const quint16 m_port;
};
