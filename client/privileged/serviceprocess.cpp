/*
 * Starts a program through the privileged service and turns the service's text reports about it
 * into a state and signals. start() checks every argument, builds a "start:" command with each
 * argument in double quotes, and hands it to startCommand(), which marks the start as requested
 * and sends it through the controller singleton. Each report is parsed in onProcessOutput(), and
 * only reports naming this object's program change the state: a finish, a failed launch or a
 * successful launch.
 */
#include "serviceprocess.h"

#include "servicecontroller.h"
#include "servicemessage.h"
#include "utils.h"

#include <QDebug>

ServiceProcess::ServiceProcess(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
    setObjectName(name);
    if (ServiceController *controller = ServiceController::instance())
        connect(controller, &ServiceController::processOutput, this, &ServiceProcess::onProcessOutput);
    else
        qWarning().noquote() << objectName() + QStringLiteral(": No service link, the program cannot be followed");
}

bool ServiceProcess::canBeQuoted(const QString &argument)
{
    // The service's command grammar has no escape for a double quote: one inside
    // an argument would end the quoted part early and the rest of the text would
    // reach the privileged program as other arguments.
    return !argument.contains(QLatin1Char('"'));
}

QString ServiceProcess::startCommandText(const QStringList &arguments)
{
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString &argument : arguments)
        quoted.append(Utils::quoted(argument));
    // Example: {"/usr/sbin/openvpn", "--config", "a b.conf"} gives start: "/usr/sbin/openvpn"
    // "--config" "a b.conf", so spaces stay inside one argument.
    return QStringLiteral("start: %1").arg(quoted.join(QLatin1Char(' ')));
}

void ServiceProcess::start(const QStringList &arguments)
{
    // The whole list is checked before anything is sent, so a refused start leaves both the state
    // and the service untouched.
    for (int i = 0; i < arguments.size(); ++i) {
        if (!canBeQuoted(arguments.at(i))) {
            qCritical().noquote() << objectName()
                    + QStringLiteral(": Argument %1 contains a double quote, the start is refused").arg(i);
            return;
        }
    }
    startCommand(startCommandText(arguments));
}

void ServiceProcess::startCommand(const QString &command)
{
    m_state = StartRequested;
    if (ServiceController *controller = ServiceController::instance())
        controller->send(command);
}

void ServiceProcess::sendCommand(const QString &command)
{
    if (ServiceController *controller = ServiceController::instance())
        controller->send(command);
}

void ServiceProcess::onProcessOutput(QString output)
{
    const ServiceMessage message = ServiceMessage::parse(output);
    // Text that is not a report, and reports about other programs, are dropped without touching
    // the state.
    if (message.kind == ServiceMessage::Kind::None || message.name != m_name)
        return;

    if (message.kind == ServiceMessage::Kind::Finished) {
        m_state = NotRunning;
        emit finished(message.value);
        return;
    }
    // A "started:" report with a nonzero value is a failed launch: error() gets the value instead
    // of finished().
    if (message.value != 0) {
        m_state = NotRunning;
        emit error(message.value);
        return;
    }
    m_state = Running;
    emit started();
}
