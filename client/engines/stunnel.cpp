#include "stunnel.h"

#include "logger.h"
#include "platform.h"
#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

namespace {

const QString templatePath = QStringLiteral(":/resources/config/%1").arg(QStringLiteral("stunnel.conf"));
const QString readyMarker = QStringLiteral("Configuration successful");
const QString localAddress = QStringLiteral("127.0.0.1");
const int stopTimeoutMs = 30000;

} // namespace

Stunnel::Stunnel(QObject *parent)
    : QObject(parent)
    , m_process(new QProcess(this))
{
    setObjectName(QStringLiteral("Stunnel"));
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyRead, this, &Stunnel::onReadyRead);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &Stunnel::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &Stunnel::onErrorOccurred);
}

Stunnel::~Stunnel()
{
    stop();
}

QString Stunnel::configFilePath()
{
    return QDir::toNativeSeparators(Utils::sharedDataPath() + QStringLiteral("/stunnel.conf"));
}

QString Stunnel::executablePath()
{
    const QString fileName = QStringLiteral("stunnel") + QLatin1String(Platform::executableSuffix);
    return QDir::toNativeSeparators(QStringLiteral("%1/stunnel/bin/%2").arg(Utils::programFolder(), fileName));
}

bool Stunnel::start(const QString &host)
{
    stop();
    m_startFailure = StartFailure::None;
    if (!isLocalPortFree()) {
        m_startFailure = StartFailure::LocalPortInUse;
        return false;
    }
    if (!writeConfig(host)) {
        m_startFailure = StartFailure::ConfigNotWritten;
        return false;
    }
    const QString program = executablePath();
    const QString config = configFilePath();
    m_process->start(program, {config}, QIODevice::ReadWrite);
    Logger::log(objectName(), QStringLiteral("Process started with args: '%1', '%2'").arg(program, config));
    return true;
}

void Stunnel::stop()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    Logger::log(objectName(), QStringLiteral("Stop process"));
    m_stopping = true;
    m_process->close();
    m_process->waitForFinished(stopTimeoutMs);
    m_stopping = false;
}

// stunnel reports its configuration loaded before it binds the local port, and
// only then fails on a port that is taken (a stunnel left by a crashed client,
// another user's Stealth session). openvpn would by then be on its way to
// whatever holds the port.
bool Stunnel::isLocalPortFree() const
{
    QTcpServer probe;
    if (probe.listen(QHostAddress(localAddress), localPort)) {
        probe.close();
        return true;
    }
    qCritical().noquote() << objectName()
            + QStringLiteral(": Local port %1:%2 is in use: %3").arg(localAddress).arg(localPort).arg(probe.errorString());
    return false;
}

bool Stunnel::writeConfig(const QString &host)
{
    QFile resource(templatePath);
    if (!resource.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << objectName() + QStringLiteral(": Can't open stunnel resource file!");
        return false;
    }
    QString text = QString::fromUtf8(resource.readAll());
    text.replace(QStringLiteral("<HOSTNAME>"), host);
    text.replace(QStringLiteral("<ADVANCED_OPTIONS>"), advancedOptions());

    // The shared data folder is open to every user of the machine.
    const QString path = configFilePath();
    if (!replaceConfigFile(path, text.toUtf8())) {
        qWarning().noquote() << objectName() + QStringLiteral(": Can't open stunnel file for writing!");
        return false;
    }
    return QFileInfo(path).size() > 0;
}

void Stunnel::onReadyRead()
{
    // A marker split across two reads is not seen; stunnel writes each of its
    // log lines in one piece.
    const QString chunk = QString::fromLocal8Bit(m_process->readAll());
    if (!chunk.contains(readyMarker))
        return;
    Logger::log(objectName(), readyMarker);
    // stunnel has read the file: the server address does not stay on disk.
    QFile::remove(configFilePath());
    emit started(true);
}

void Stunnel::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    Logger::log(objectName(),
                QStringLiteral("Process finished with exit code '%1' and status '%2'").arg(exitCode).arg(int(exitStatus)));
    if (!m_stopping)
        emit finished();
}

// A stunnel that cannot be run never reports finished by itself.
void Stunnel::onErrorOccurred(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    qWarning().noquote() << objectName() + QStringLiteral(": Process failed to start: ") + m_process->errorString();
    if (!m_stopping)
        emit finished();
}
