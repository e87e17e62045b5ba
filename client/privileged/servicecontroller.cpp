#include "servicecontroller.h"

#include "logger.h"
#include "utils.h"

#include <QDebug>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace {

// Set by the newest controller and cleared only by that same controller, so destroying an older
// one keeps the newer pointer.
ServiceController *s_instance = nullptr;

const QString initCommand = QStringLiteral("init: connection");

} // namespace

ServiceController::ServiceController(bool autoStart, QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("ServiceController"));
    s_instance = this;
    // Without autoStart both m_checkTimer and m_socket stay null. Then isCheckTimerActive() is
    // false, no reconnect or initial status happens, and send() returns at once.
    if (!autoStart)
        return;
    m_checkTimer = new QTimer(this);
    connect(m_checkTimer, &QTimer::timeout, this, &ServiceController::checkConnectionTimer);
    initialize();
    m_checkTimer->start(m_checkInterval);
}

ServiceController::~ServiceController()
{
    if (s_instance == this)
        s_instance = nullptr;
}

ServiceController *ServiceController::instance()
{
    return s_instance;
}

void ServiceController::initialize()
{
    // One socket serves the whole life of the controller: reconnections reopen it.
    if (m_socket)
        return;
    m_isConnected = false;
    // No origin: the service refuses handshakes that carry one, as browsers send.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    connect(m_socket, &QWebSocket::connected, this, &ServiceController::onConnected);
    connect(m_socket, &QWebSocket::connected, this, &ServiceController::connected);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &ServiceController::onWebSocketError);
    connect(m_socket, &QWebSocket::disconnected, this, &ServiceController::onDisconnected);
    // This is the fallback, so the initial status is still announced if neither a connect nor an
    // error comes within one interval.
    QTimer::singleShot(m_checkInterval, this, &ServiceController::sendInitialConnectionStatus);
    m_socket->open(QUrl(url()));
}

QString ServiceController::url() const
{
    return QStringLiteral("ws://%1:%2").arg(QStringLiteral("127.0.0.1")).arg(m_port);
}

bool ServiceController::isCheckTimerActive() const
{
    return m_checkTimer && m_checkTimer->isActive();
}

void ServiceController::logInfo(const QString &text) const
{
    Logger::log(objectName(), text);
}

void ServiceController::onConnected()
{
    logInfo(QStringLiteral("Connected to bastion"));
    m_isConnected = true;
    // onConnected runs again on each reconnect of the same socket. A second connect here would
    // deliver every message twice.
    if (!m_textMessagesConnected) {
        connect(m_socket, &QWebSocket::textMessageReceived, this, &ServiceController::onTextMessageReceived);
        m_textMessagesConnected = true;
    }
    // The service kills openvpn processes left from an earlier run on this
    // command, so it goes out once per life of the client, before anything else.
    if (!m_initSent) {
        sendRaw(initCommand);
        m_initSent = true;
    }
    sendBuffer();
    emitInitialConnectionStatusOnce();
}

void ServiceController::sendBuffer()
{
    while (!m_buffer.isEmpty() && m_isConnected) {
        const QString message = m_buffer.takeFirst();
        logInfo(QStringLiteral("Save data in buffer: ") + message);
        sendRaw(message);
    }
}

void ServiceController::onDisconnected()
{
    // A disconnected signal while not connected, such as after abortConnection(), is ignored. This
    // way disconnected() is emitted once per lost connection.
    if (!m_isConnected)
        return;
    qCritical().noquote() << objectName() + QStringLiteral(": Connection lost");
    m_isConnected = false;
    if (!m_socket->isValid())
        m_socket->abort();
    emit disconnected();
}

void ServiceController::checkConnectionTimer()
{
    // This also does nothing once abortConnection() has stopped the timer. abort() drops any
    // half-open attempt before the reopen.
    if (!isCheckTimerActive() || m_isConnected)
        return;
    qWarning().noquote() << objectName() + QStringLiteral(": Reopen connection");
    m_socket->abort();
    m_socket->open(QUrl(url()));
}

void ServiceController::onWebSocketError(QAbstractSocket::SocketError error)
{
    Q_UNUSED(error)
    logInfo(QStringLiteral("Socket error: '%1'").arg(m_socket->errorString()));
    emitInitialConnectionStatusOnce();
}

void ServiceController::sendInitialConnectionStatus()
{
    emitInitialConnectionStatusOnce();
}

void ServiceController::emitInitialConnectionStatusOnce()
{
    if (!isCheckTimerActive() || m_initialStatusSent)
        return;
    m_initialStatusSent = true;
    emit initialConnectionStatusChanged();
}

void ServiceController::onTextMessageReceived(QString message)
{
    // Every message of the service ends with one zero byte.
    message.chop(1);
    logInfo(QStringLiteral("Received data: [") + message.simplified() + QStringLiteral("]"));
    if (!message.isEmpty())
        emit processOutput(message);
}

void ServiceController::send(const QString &message)
{
    if (!m_socket)
        return;
    if (message.isEmpty()) {
        logInfo(QStringLiteral("Invalid command"));
        return;
    }
    // m_isConnected can lag until onDisconnected() runs, so isValid() asks the socket itself.
    if (m_isConnected && m_socket->isValid()) {
        sendRaw(message);
        return;
    }
    m_buffer.append(message);
    qWarning().noquote() << objectName()
            + QStringLiteral(": Socket status: '%1', last error: '%2', data will be buffered: %3")
                  .arg(Utils::boolText(m_socket->isValid()), m_socket->errorString(), message);
}

void ServiceController::sendRaw(const QString &message)
{
    if (!m_socket)
        return;
    // Start commands carry full program paths; the log shows the names only.
    const QString logged = message.startsWith(QStringLiteral("start")) ? Utils::shortCommandLine(message) : message;
    logInfo(QStringLiteral("Send data: [") + logged + QStringLiteral("]"));
    m_socket->sendTextMessage(message);
}

void ServiceController::abortConnection()
{
    logInfo(QStringLiteral("Force quit"));
    // Removes every signal connection of the socket, so later drops and messages go unhandled. The
    // socket itself is not closed here.
    if (m_socket)
        m_socket->disconnect();
    if (m_checkTimer)
        m_checkTimer->stop();
    if (m_isConnected) {
        m_isConnected = false;
        if (!m_socket->isValid())
            m_socket->abort();
    }
}
