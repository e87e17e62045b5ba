#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QTimer;
class TcpConnection;

// Tries TCP connections to all candidate ports of a server at once and reports
// which ones complete the handshake (no byte is sent). With stopOnFirst only the
// fastest port is reported and every attempt is dropped at that moment.
class PortChecker : public QObject
{
    Q_OBJECT

public:
    PortChecker(const QString &host, const QList<quint16> &ports, int timeLimitSeconds, QObject *parent = nullptr);
    ~PortChecker() override;

    void start(bool stopOnFirst);

signals:
    void portIsAvailable(ushort port);
    // Nothing answered within the time limit; emitted at most once per start.
    void timeout();

public slots:
    void onPortIsAvailable(ushort port);
    void onTimeout();

private:
    void releaseConnections();

    QList<TcpConnection *> m_connections;
    QString m_portsText;
    QTimer *m_timer;
    bool m_stopOnFirst = false;
    bool m_found = false;
    const int m_timeLimitSeconds;
};
