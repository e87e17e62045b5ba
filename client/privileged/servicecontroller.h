#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;
class QWebSocket;

// The client's one link to the privileged service: a WebSocket on the loopback
// address that is reopened every few seconds while the service is away. Every
// message of the service is handed on through processOutput().
class ServiceController : public QObject
{
    Q_OBJECT

public:
    // Without autoStart (the theme editor) the controller stays inert: it never
    // connects and sending does nothing.
    explicit ServiceController(bool autoStart, QObject *parent = nullptr);
    ~ServiceController() override;

    // The controller of the running client; null before one was made.
    static ServiceController *instance();

    // Sends at once when connected; otherwise keeps the message and sends it
    // after the next successful connection.
    void send(const QString &message);
    void sendRaw(const QString &message);

    bool isConnected() const { return m_isConnected; }

signals:
    void connected();
    void disconnected();
    void initialConnectionStatusChanged();
    void processOutput(QString message);

public slots:
    void abortConnection();
    void checkConnectionTimer();
    void initialize();
    void onConnected();
    void onTextMessageReceived(QString message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void sendInitialConnectionStatus();

private slots:
    void onDisconnected();

private:
    QString url() const;
    bool isCheckTimerActive() const;
    void emitInitialConnectionStatusOnce();
    void sendBuffer();
    void logInfo(const QString &text) const;

    const quint16 m_port = 6457;
    const int m_checkInterval = 3000;
    QStringList m_buffer;
    QTimer *m_checkTimer = nullptr;
    QWebSocket *m_socket = nullptr;
    bool m_initialStatusSent = false;
    bool m_initSent = false;
    bool m_isConnected = false;
    bool m_textMessagesConnected = false;
};
