/*
 * Launches one connection per candidate port together under a single-shot time limit and forwards
 * each success as portIsAvailable. Once a port is reported the timer is stopped, so timeout() only
 * follows a start in which nothing answered. With stopOnFirst, later reports are ignored and every
 * connection is dropped. The checker owns the connections and deletes any still held when it is
 * destroyed.
 */
#include "portchecker.h"

#include "logger.h"
#include "tcpconnection.h"

#include <QStringList>
#include <QTimer>

PortChecker::PortChecker(const QString &host, const QList<quint16> &ports, int timeLimitSeconds, QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_timeLimitSeconds(timeLimitSeconds)
{
    setObjectName(QStringLiteral("PortChecker"));
    QStringList portTexts;
    for (const quint16 port : ports) {
        auto *connection = new TcpConnection(host, port);
        connect(connection, &TcpConnection::portIsAvailable, this, &PortChecker::onPortIsAvailable);
        m_connections.append(connection);
        portTexts.append(QString::number(port));
    }
    m_portsText = portTexts.join(QStringLiteral(", "));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &PortChecker::onTimeout);
}

PortChecker::~PortChecker()
{
    qDeleteAll(m_connections);
}

void PortChecker::start(bool stopOnFirst)
{
    m_stopOnFirst = stopOnFirst;
    // Reset here so a success from an earlier start neither suppresses the timeout nor blocks
    // reports.
    m_found = false;
    Logger::log(objectName(), QStringLiteral("Checking: %1").arg(m_portsText));
    for (TcpConnection *connection : qAsConst(m_connections))
        connection->connectToServer();
    // The limit is in seconds, so a limit of 5 arms the timer for 5000 ms.
    m_timer->start(m_timeLimitSeconds * 1000);
}

void PortChecker::onPortIsAvailable(ushort port)
{
    // Guards against a second port reporting before the connections have been released.
    if (m_stopOnFirst && m_found)
        return;
    Logger::log(objectName(), QStringLiteral("Port '%1' is available").arg(port));
    emit portIsAvailable(port);
    m_timer->stop();
    m_found = true;
    if (m_stopOnFirst)
        releaseConnections();
}

void PortChecker::releaseConnections()
{
    // The report comes from inside one connection's socket signal: every attempt
    // is dropped now, the objects themselves once control is back in the loop.
    for (TcpConnection *connection : qAsConst(m_connections)) {
        connection->disconnect(this);
        connection->abort();
        connection->deleteLater();
    }
    // Emptying the list keeps the destructor's qDeleteAll away from objects already queued for
    // deleteLater.
    m_connections.clear();
}

void PortChecker::onTimeout()
{
    if (m_found)
        return;
    Logger::log(objectName(), QStringLiteral("Timeout"));
    emit timeout();
}
