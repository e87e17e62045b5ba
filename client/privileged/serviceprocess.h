#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// A program that the privileged service runs for the client. It is started by
// a "start:" command and followed through the service's reports about its base
// name, which is also this object's name: every object of one name reacts to
// every report about that name.
class ServiceProcess : public QObject
{
    Q_OBJECT

public:
    enum State { NotRunning = 0, StartRequested = 1, Running = 2 };

    explicit ServiceProcess(const QString &name, QObject *parent = nullptr);

    // arguments: the program's full path first, then its arguments.
    void start(const QStringList &arguments);
    int state() const { return m_state; }
    QString name() const { return m_name; }

    // The start command for the arguments, each of them in double quotes.
    static QString startCommandText(const QStringList &arguments);

signals:
    void started();
    void finished(int state);
    void error(int error);

public slots:
    void onProcessOutput(QString output);

protected:
    virtual void startCommand(const QString &command);
    virtual void sendCommand(const QString &command);

private:
    static bool canBeQuoted(const QString &argument);

    const QString m_name;
    int m_state = NotRunning;
};
