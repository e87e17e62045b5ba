/*
 * Runs openvpn and drives it through its management interface. start checks the server and the
 * program, then either launches openvpn or starts stunnel first for Stealth mode and launches
 * openvpn once stunnel reports ready. A launch writes the configuration, listens on a local port
 * that openvpn connects back to, and starts the process. Management lines are joined from partial
 * reads and dispatched: the greeting turns on state and log output, credential queries are
 * answered, and state, push-reply and byte-count lines update the state, DNS servers and
 * statistics. Stopping sends SIGTERM over the channel or kills the process. The exit handler
 * reports Disconnected, then Reconnecting when allowed, using the shared flags for stop requests,
 * stunnel waits and destruction.
 */
#include "openvpnclient.h"

#include "debugmode.h"
#include "logger.h"
#include "platform.h"
#include "protocolname.h"
#include "stunnel.h"
#include "tcpserver.h"
#include "utils.h"
#include "vpnprocess.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTimer>

namespace {

const QString programName = QStringLiteral("openvpn");
const QString managementAddress = QStringLiteral("127.0.0.1");
const QString logPrefix = QStringLiteral("Management: ");
const QString connectedMarker = QStringLiteral("CONNECTED,SUCCESS");
const QString exitingMarker = QStringLiteral("EXITING,SIGTERM");
const QString crashExitText = QStringLiteral("CrashExit");
// How long to wait, after openvpn announces a SIGTERM exit, for the process-finished notice before
// checking and killing the process.
const int terminationWaitMs = 3000;

// The greeting names the interface version, which changes between openvpn
// releases (3 in older ones, 5 in 2.6): only the text before the number counts.
const QString greeting = QStringLiteral(">INFO:OpenVPN Management Interface Version");
const QString userNameQuery = QStringLiteral(">PASSWORD:Need 'Auth' username/password");
const QString userNameConfirmed = QStringLiteral("SUCCESS: 'Auth' username entered");
const QString loginRefused = QStringLiteral(">PASSWORD:Verification Failed");
const QString pushReply = QStringLiteral("PUSH_REPLY");
const QString assignIp = QStringLiteral("ASSIGN_IP");
const QString stateLine = QStringLiteral(">STATE");
// Marks openvpn's log echo of a state line, which parseAssignIp skips so each assignment is read
// once.
const QString stateEcho = QStringLiteral("MANAGEMENT");
const QString counters = QStringLiteral(">BYTECOUNT:");
// Prefix of a pushed DNS option; the address follows it.
const QString dnsOption = QStringLiteral("dhcp-option DNS");

const QString generalTemplate = QStringLiteral(":/resources/config/general.ovpn");
const QString stealthTemplate = QStringLiteral(":/resources/config/stunnel.ovpn");

} // namespace

OpenVpnClient::OpenVpnClient(QObject *parent)
    : VpnClient(parent)
    , m_process(new VpnProcess(programName, this))
    , m_terminationTimer(new QTimer(this))
    , m_stunnel(new Stunnel(this))
    , m_managementChannel(createManagementChannel())
{
    setObjectName(QStringLiteral("OpenVpnClient"));
    connect(m_terminationTimer, &QTimer::timeout, this, &OpenVpnClient::openVpnStateSigTermHandlerTimerEvent);
    connect(m_process, &ServiceProcess::started, this, &OpenVpnClient::onOpenVpnProcessStarted);
    connect(m_process, &ServiceProcess::finished, this, &OpenVpnClient::onOpenVpnProcessFinished);
    connect(m_stunnel, &Stunnel::started, this, &OpenVpnClient::onStunnelStarted);
    connect(m_stunnel, &Stunnel::finished, this, &OpenVpnClient::onStunnelFinished);
}

OpenVpnClient::~OpenVpnClient()
{
    // Set first, so a finish notice during teardown changes no state. Switching off auto-reconnect
    // stops any Reconnecting from being emitted.
    m_destroying = true;
    switchOffAutoReconnect();
    const int processState = m_process->state();
    // Only a process that is running or waiting to start is ended.
    if (processState == ServiceProcess::Running || processState == ServiceProcess::StartRequested) {
        m_stopRequested = true;
        endSession();
    }
}

TcpServer *OpenVpnClient::createManagementChannel()
{
    // Parented to this client. Called at construction and again each time an idle channel is
    // replaced.
    auto *channel = new TcpServer(this);
    connect(channel, &TcpServer::readyRead, this, &OpenVpnClient::onReadyReadDataFromManagementInterface);
    return channel;
}

QString OpenVpnClient::processName() const
{
    return programName;
}

QString OpenVpnClient::executablePath() const
{
    // Gives "<program folder>/openvpn/bin/openvpn", followed by the platform's executable suffix.
    return Utils::programFolder()
        + QStringLiteral("/%1/bin/%2").arg(programName, programName + QLatin1String(Platform::executableSuffix));
}

QString OpenVpnClient::configTemplatePath() const
{
    // UDP and TCP share the general template; Stealth has its own. Any other protocol gives an
    // empty path and a critical line.
    switch (connectionParameters().protocol) {
    case Protocol::OpenVpnUdp:
    case Protocol::OpenVpnTcp:
        return generalTemplate;
    case Protocol::Stealth:
        return stealthTemplate;
    default:
        qCritical().noquote() << objectName() + QStringLiteral(": Unknown protocol");
        return QString();
    }
}

void OpenVpnClient::fillConfigTemplate(QString &text)
{
    const ConnectionParameters parameters = connectionParameters();
    // The Stealth template gets no server, protocol or port substitution; only the option lines
    // are inserted.
    if (parameters.protocol != Protocol::Stealth) {
        QString protocolText;
        // A protocol other than UDP or TCP leaves the text empty, so <PROTOCOL> is replaced by
        // nothing.
        if (parameters.protocol == Protocol::OpenVpnUdp)
            protocolText = QStringLiteral("udp");
        else if (parameters.protocol == Protocol::OpenVpnTcp)
            protocolText = QStringLiteral("tcp");
        text.replace(QStringLiteral("<SERVER>"), parameters.server);
        text.replace(QStringLiteral("<PROTOCOL>"), protocolText);
        text.replace(QStringLiteral("<PORT>"), QString::number(parameters.port));
    }
    insertAdditionalData(optionLines(), text);
}

QStringList OpenVpnClient::optionLines() const
{
    const ConnectionParameters parameters = connectionParameters();
    // Log level 6 in debug mode, 3 otherwise.
    QStringList lines{QStringLiteral("verb %1").arg(DebugMode::isEnabled() ? 6 : 3)};
    lines << platformOptionLines();
    if (parameters.protocol == Protocol::OpenVpnUdp)
        lines << QStringLiteral("mute-replay-warnings") << QStringLiteral("replay-window 256");
    // openvpn keeps only its remote outside a pushed default route, and in
    // Stealth mode that is the local stunnel. stunnel's own connection to the
    // server would be routed into the tunnel it carries.
    if (parameters.protocol == Protocol::Stealth)
        lines << QStringLiteral("route %1 255.255.255.255 net_gateway").arg(parameters.server);
    // With IPv6 off, the pull filters drop the pushed IPv6 address, the IPv6 routes and the IPv6
    // default route, so the tunnel stays IPv4 only.
    if (!parameters.ipv6Enabled) {
        lines << QStringLiteral("pull-filter ignore ifconfig-ipv6") << QStringLiteral("pull-filter ignore route-ipv6")
              << QStringLiteral("pull-filter ignore 'redirect-gateway ipv6'");
    }
    return lines;
}

bool OpenVpnClient::isUsableServer(const QString &server)
{
    // The server is written into openvpn's and stunnel's configuration files:
    // anything but an address or a host name could add lines of its own there.
    static const QRegularExpression hostName(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
    // Each dot-separated label must start and end with a letter or digit, with hyphens allowed
    // only inside: "vpn-1.example.net" passes. A name holding an underscore, a blank or a line
    // break fails.
    return Utils::isIPv4(server) || Utils::isIPv6(server) || hostName.match(server).hasMatch();
}

bool OpenVpnClient::start()
{
    // Any earlier session is ended and its error cleared before the new attempt. stop sets
    // m_stopRequested, and launchOpenVpn clears it again.
    m_terminationTimer->stop();
    m_errorText.clear();
    stop();

    const QString server = connectionParameters().server;
    if (server.isEmpty() || !isUsableServer(server)) {
        m_errorText = server.isEmpty() ? tr("OpenVPN server is empty!") : tr("OpenVPN server is not valid!");
        qCritical().noquote() << objectName() + QStringLiteral(": ") + m_errorText;
        setState(ConnectionState::Error, m_errorText, false);
        return false;
    }
    const QString program = executablePath();
    if (!QFileInfo::exists(program)) {
        m_errorText = QStringLiteral("OpenVPN executable '%1' does not exists").arg(program);
        qCritical().noquote() << objectName() + QStringLiteral(": ") + m_errorText;
        setState(ConnectionState::Error, m_errorText, false);
        return false;
    }

    // openvpn follows once stunnel has loaded its configuration.
    if (connectionParameters().protocol == Protocol::Stealth) {
        // Set first: a stunnel that cannot be run may say so at once.
        m_awaitingStunnel = true;
        // On success openvpn is not started here; onStunnelStarted launches it when stunnel
        // reports ready.
        if (!m_stunnel->start(server)) {
            m_awaitingStunnel = false;
            failStealthStart(stunnelStartFailureText());
            return false;
        }
        return true;
    }
    launchOpenVpn();
    return true;
}

QString OpenVpnClient::stunnelStartFailureText() const
{
    // Names the local port when that is the cause; any other start failure is reported as a
    // configuration that cannot be written.
    if (m_stunnel->startFailure() == Stunnel::StartFailure::LocalPortInUse)
        return tr("Stealth mode cannot start: local port %1 is in use").arg(Stunnel::localPort);
    return tr("Stealth mode cannot start: the stunnel configuration cannot be written");
}

void OpenVpnClient::failStealthStart(const QString &text)
{
    m_errorText = text;
    qCritical().noquote() << objectName() + QStringLiteral(": ") + m_errorText;
    setState(ConnectionState::Error, m_errorText, false);
}

void OpenVpnClient::onStunnelStarted(bool success)
{
    // The wait is over either way. A failed start is only logged here, and the state is left as it
    // is.
    m_awaitingStunnel = false;
    if (success)
        launchOpenVpn();
    else
        qCritical().noquote() << objectName() + QStringLiteral(": Critical error, can't start Stealth mode properly");
}

void OpenVpnClient::onStunnelFinished()
{
    const ConnectionState::Id current = state();
    if (current == ConnectionState::Connected) {
        // The tunnel broke under a running openvpn, which would only go on
        // trying the dead local port: it is ended and its end is reported as a
        // crash, with reconnection as after any crash.
        qCritical().noquote() << objectName() + QStringLiteral(": stunnel ended, the tunnel is broken");
        m_errorText = crashExitText;
        endOpenVpn();
        return;
    }
    // Only a stunnel end during the wait for stunnel, or while openvpn is still Connecting, fails
    // the attempt. Otherwise it is ignored.
    if (!m_awaitingStunnel && current != ConnectionState::Connecting)
        return;
    // Nothing can come up without stunnel: an openvpn already on its way is
    // ended, and the attempt is an error rather than a wait without end.
    m_awaitingStunnel = false;
    // Marked as stopped, so the exit handler schedules no reconnection and any credential query
    // still to come is withheld.
    m_stopRequested = true;
    endOpenVpn();
    closeIdleManagementChannel();
    failStealthStart(tr("Stealth mode cannot start: stunnel is not running"));
}

void OpenVpnClient::launchOpenVpn()
{
    // If the configuration cannot be prepared, nothing is launched.
    if (!prepareConfig())
        return;
    applyIpv6Mode();
    // A fresh session answers credential queries and may reconnect after an exit. The assigned
    // address is cleared so parseAssignIp takes the first one of this session, and leftover
    // partial input is dropped.
    m_stopRequested = false;
    m_assignedAddress.clear();
    m_partialLine.clear();
    const QStringList arguments = commandLine();
    prepareEngineLog();
    // Must listen before the process starts, because --management-client makes openvpn connect out
    // to this address and port.
    m_managementChannel->listen(managementAddress, m_managementPort);
    setState(ConnectionState::Connecting);
    m_process->start(arguments);
}

QStringList OpenVpnClient::commandLine() const
{
    // --management-query-passwords makes openvpn ask for the username and password over the
    // channel. --log-append adds to the engine log prepared just before.
    return {executablePath(),
            QStringLiteral("--config"),
            configFilePath(),
            QStringLiteral("--management"),
            managementAddress,
            QString::number(m_managementPort),
            QStringLiteral("--management-query-passwords"),
            QStringLiteral("--management-client"),
            QStringLiteral("--log-append"),
            engineLogFilePath()};
}

// One engine log serves the whole run; every session starts below a separator.
void OpenVpnClient::prepareEngineLog() const
{
    // An existing log gets a separator line; otherwise an empty file is created.
    const QString path = engineLogFilePath();
    if (QFileInfo::exists(path))
        Utils::appendSeparatorLine(path);
    else
        Utils::createEmptyFile(path);
}

void OpenVpnClient::onOpenVpnProcessStarted()
{
}

bool OpenVpnClient::stop()
{
    // Always returns true, whatever state the session was in.
    m_stopRequested = true;
    endSession();
    closeIdleManagementChannel();
    return true;
}

void OpenVpnClient::endSession()
{
    // openvpn is ended first, then stunnel. The state moves to Disconnecting unless the session is
    // already going down, is down, or is waiting to reconnect.
    endOpenVpn();
    m_awaitingStunnel = false;
    if (connectionParameters().protocol == Protocol::Stealth) {
        // A ready report that stunnel flushes while it is being ended must not
        // launch openvpn again.
        const QSignalBlocker blocker(m_stunnel);
        // The blocker lasts only for this call, so later stunnel signals reach the client again.
        m_stunnel->stop();
    }
    const ConnectionState::Id current = state();
    if (current != ConnectionState::Disconnecting && current != ConnectionState::Disconnected
        && current != ConnectionState::Reconnecting)
        setState(ConnectionState::Disconnecting);
}

void OpenVpnClient::endOpenVpn()
{
    // A start requested while the service was unreachable waits in the service
    // link and is carried out once the link is back, when the process list
    // cannot show it yet. The kill request queues behind it and ends that
    // openvpn at once.
    const int processState = m_process->state();
    // A process waiting to start always counts as possibly running. A Running one counts only if
    // the process list confirms it.
    const bool mayRun = processState == ServiceProcess::StartRequested
        || (processState == ServiceProcess::Running && isProcessRunning());
    if (!mayRun)
        return;
    // The channel is preferred so openvpn can announce its exit. A failed write, or no connected
    // client, falls back to killing the process.
    if (m_managementChannel->isConnected()) {
        const bool sent = m_managementChannel->write(QStringLiteral("signal SIGTERM\r\n")) > 0;
        Logger::log(objectName(), QStringLiteral("Send TERM signal, status: ") + Utils::boolText(sent));
        if (!sent)
            m_process->killAll();
    } else {
        m_process->killAll();
    }
}

void OpenVpnClient::closeIdleManagementChannel()
{
    // A connected openvpn still has to take "signal SIGTERM" and report its exit.
    if (m_managementChannel->isConnected())
        return;
    // The channel gives up its port only when it goes; a fresh one waits for
    // the next launch.
    TcpServer *closed = m_managementChannel;
    // Detached first so the old channel can no longer call back into this client.
    closed->disconnect(this);
    m_managementChannel = createManagementChannel();
    // While its readyRead handler is still running, deleting the channel would destroy the object
    // that is emitting, so deletion is deferred.
    if (m_readingManagement)
        closed->deleteLater();
    else
        delete closed;
}

void OpenVpnClient::openVpnStateSigTermHandlerTimerEvent()
{
    // Runs when openvpn announced a SIGTERM exit but no finish notice came in time. A process
    // still found running is killed, and the finish is then handled here as a clean exit with code
    // 0.
    const bool running = isProcessRunning();
    Logger::log(objectName(), QStringLiteral("Timeout while waiting for notification from openvpn process.."));
    Logger::log(objectName(), QStringLiteral("Checking if openvpn process is running: %1").arg(Utils::boolText(running)));
    if (running)
        m_process->killAll();
    onOpenVpnProcessFinished(0);
}

void OpenVpnClient::onOpenVpnProcessFinished(int exitCode)
{
    // The configuration file is released and the timer stopped on every finish, even when already
    // disconnected.
    releaseConfigFile();
    m_terminationTimer->stop();
    if (state() == ConnectionState::Disconnected) {
        Logger::log(objectName(), QStringLiteral("Already in disconnected state"));
        return;
    }
    if (m_destroying)
        return;

    Logger::log(objectName(), QStringLiteral("Process finished with code: %1").arg(exitCode));
    // A program killed by a signal ends with a negative code.
    if (exitCode != 0)
        m_errorText = crashExitText;
    // A non-zero code reports "CrashExit". Code 0 reports whatever error text was set before, such
    // as a refused login, or none.
    setState(ConnectionState::Disconnected, m_errorText, false);
    // Reconnects only if no stop was requested and auto-reconnect is still on. reportLoginFailure
    // switches it off, so wrong credentials do not loop.
    if (!m_stopRequested && connectionParameters().autoReconnect) {
        Logger::log(objectName(), QStringLiteral("Reconnecting..."));
        setState(ConnectionState::Reconnecting, QString(), true);
    }
}

void OpenVpnClient::switchOffAutoReconnect()
{
    // The parameters are read as a copy, changed and written back.
    ConnectionParameters parameters = connectionParameters();
    parameters.autoReconnect = false;
    setConnectionParameters(parameters);
}

void OpenVpnClient::logManagement(const QString &text) const
{
    Logger::log(objectName(), logPrefix + text);
}

void OpenVpnClient::onReadyReadDataFromManagementInterface()
{
    // The flag is restored on every return and tells closeIdleManagementChannel to defer deletion.
    const QScopedValueRollback<bool> reading(m_readingManagement, true);
    for (;;) {
        const QString piece = m_managementChannel->readLine();
        // An empty piece means nothing more is buffered for now.
        if (piece.isEmpty())
            return;
        // A line that arrived only in part is completed by a later read.
        m_partialLine += piece;
        // A piece without its newline waits in m_partialLine for the rest to come.
        if (!m_partialLine.endsWith(QLatin1Char('\n')))
            return;
        // simplified strips the trailing "\r\n" and collapses inner whitespace, which the prefix
        // tests below rely on.
        const QString line = m_partialLine.simplified();
        m_partialLine.clear();
        if (!line.isEmpty())
            handleManagementLine(line);
    }
}

void OpenVpnClient::handleManagementLine(const QString &line)
{
    if (DebugMode::isEnabled())
        Logger::log(objectName(), QStringLiteral("[Extended log: %1]").arg(line));
    // Byte-count lines come every second once counting is on, so they are kept out of the
    // management log.
    if (!line.contains(QStringLiteral(">BYTECOUNT")))
        logManagement(line);

    // The greeting is matched by its text only, since the version number after it varies.
    if (line.contains(greeting)) {
        answerGreeting();
    } else if (line.startsWith(userNameQuery)) {
        if (!withholdsCredentials())
            sendUserName();
    } else if (line.startsWith(userNameConfirmed)) {
        if (!withholdsCredentials())
            sendPassword();
    } else if (line.startsWith(loginRefused)) {
        reportLoginFailure();
    } else if (parsePushReply(line) || parseAssignIp(line) || handleStateLine(line)) {
        return;
    }
    updateCounters(line);
}

void OpenVpnClient::answerGreeting()
{
    // "state on" makes openvpn send the >STATE lines that handleStateLine and parseAssignIp read.
    // "log on" brings the log lines that carry PUSH_REPLY.
    m_managementChannel->write(QStringLiteral("state on\n"));
    logManagement(QStringLiteral("Send 'state on'"));
    m_managementChannel->write(QStringLiteral("log on\n"));
    logManagement(QStringLiteral("Send 'log on'"));
}

void OpenVpnClient::sendUserName()
{
    const QString userName = connectionParameters().userName;
    // The username is sent without quotes or escaping.
    m_managementChannel->write(QStringLiteral("username 'Auth' %1\n").arg(userName));
    logManagement(QStringLiteral("Sent username: ") + userName);
}

bool OpenVpnClient::withholdsCredentials() const
{
    // After a stop request, credential queries go unanswered, so a dying openvpn is not logged in
    // again.
    if (!m_stopRequested)
        return false;
    logManagement(QStringLiteral("Stop requested, credential query ignored"));
    return true;
}

QString OpenVpnClient::escapedPassword(const QString &password)
{
    // Backslashes first, so that the ones added for the quotes stay single.
    QString escaped = password;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return escaped;
}

void OpenVpnClient::sendPassword()
{
    const QString escaped = escapedPassword(connectionParameters().password);
    m_managementChannel->write(QStringLiteral("password 'Auth' \"%1\"\n").arg(escaped));
    logManagement(QStringLiteral("Sent password: ***"));
}

void OpenVpnClient::reportLoginFailure()
{
    // A refused login is final: auto-reconnect goes off and the Error state carries the message.
    m_errorText = tr("Error: Wrong Username/Password");
    qCritical().noquote() << objectName() + QStringLiteral(": ") + m_errorText;
    switchOffAutoReconnect();
    setState(ConnectionState::Error, m_errorText, true);
}

bool OpenVpnClient::parsePushReply(const QString &line)
{
    // Found anywhere in the line, since openvpn reports the push reply inside a log line.
    const int at = line.indexOf(pushReply);
    if (at < 0)
        return false;
    // openvpn quotes the pushed options in its log line.
    QString text = line.mid(at + pushReply.size()).simplified();
    // Drops the closing quote of the log line, so the last option reads clean.
    if (text.endsWith(QLatin1Char('\'')))
        text.chop(1);
    const QStringList options = text.split(QLatin1Char(','), Qt::SkipEmptyParts);

    QString ipv4;
    QString ipv6;
    // DNS servers are emitted only when both an IPv4 and an IPv6 server were pushed. The IPv6 one
    // is then blanked if IPv6 is off.
    if (pushedDnsServers(options, ipv4, ipv6)) {
        if (!connectionParameters().ipv6Enabled)
            ipv6.clear();
        emit dnsServerAddressesPushed(ipv4, ipv6);
    }
    // Every push-reply line counts as handled, with or without DNS options, so it never reaches
    // the counters.
    return true;
}

bool OpenVpnClient::pushedDnsServers(const QStringList &options, QString &ipv4, QString &ipv6)
{
    ipv4.clear();
    ipv6.clear();
    // When several servers of one family are pushed, the last one wins.
    for (const QString &option : options) {
        if (!option.startsWith(dnsOption))
            continue;
        const QString address = QString(option).remove(dnsOption).simplified();
        if (Utils::isIPv4(address))
            ipv4 = address;
        else if (Utils::isIPv6(address))
            ipv6 = address;
    }
    return !ipv4.isEmpty() && !ipv6.isEmpty();
}

bool OpenVpnClient::parseAssignIp(const QString &line)
{
    // Only the first assigned address of a session is taken and emitted.
    if (!m_assignedAddress.isEmpty())
        return false;
    // With "log on" openvpn first echoes every state line in a log line.
    if (!line.contains(assignIp) || !line.contains(stateLine) || line.contains(stateEcho))
        return false;

    const int start = line.indexOf(QStringLiteral(",,"));
    const int end = line.indexOf(QStringLiteral(",,,,"));
    // The address lies between the first ",," and the first ",,,,". In
    // ">STATE:t,ASSIGN_IP,,<addr>,,,," that is <addr>. In ">STATE:t,ASSIGN_IP,,,,,," both marks
    // start at the same place, so the text is empty and only a warning is logged.
    const QString address = end >= start + 2 && start >= 0 ? line.mid(start + 2, end - start - 2) : QString();
    if (!Utils::isIPv4(address) && !Utils::isIPv6(address)) {
        qWarning().noquote() << objectName() + QStringLiteral(": Cannot parse ASSIGN_IP line");
        return false;
    }
    m_assignedAddress = address;
    emit assignedInternalIp(address);
    return true;
}

bool OpenVpnClient::handleStateLine(const QString &line)
{
    if (!line.startsWith(stateLine))
        return false;
    if (line.contains(connectedMarker)) {
        // "bytecount 1" asks openvpn for traffic totals every second before Connected is reported.
        m_managementChannel->write(QStringLiteral("bytecount 1\n"));
        logManagement(QStringLiteral("Send 'bytecount'"));
        setState(ConnectionState::Connected);
        return true;
    }
    if (line.contains(exitingMarker)) {
        Logger::log(objectName(), QStringLiteral("OpenVPN process is exiting, waiting for notification.."));
        // The exit is awaited, with openVpnStateSigTermHandlerTimerEvent as the fallback when no
        // finish notice comes.
        m_terminationTimer->start(terminationWaitMs);
        return true;
    }
    // Other state lines are not taken and go on to the counters check.
    return false;
}

void OpenVpnClient::updateCounters(const QString &line)
{
    // The last marker on the line counts.
    const int at = line.lastIndexOf(counters);
    if (at < 0)
        return;
    // received,sent; a line without both numbers tells nothing.
    const QStringList parts = line.mid(at + counters.size()).split(QLatin1Char(','));
    // ">BYTECOUNT:2048,512" gives received 2048 and sent 512. A part that is not a number reads as
    // 0.
    if (parts.size() < 2)
        return;
    ConnectionStatistics statistics;
    statistics.received = parts.at(0).trimmed().toULongLong();
    statistics.sent = parts.at(1).trimmed().toULongLong();
    setStatistics(statistics);
}
