#include "stunnel.h"

#include "logger.h"
#include "platform.h"
#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

const QString templatePath = QStringLiteral(":/resources/config/%1").arg(QStringLiteral("stunnel.conf"));
const QString readyMarker = QStringLiteral("Configuration successful");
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
    if (!writeConfig(host))
        return false;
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
    m_process->close();
    m_process->waitForFinished(stopTimeoutMs);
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

    const QString path = configFilePath();
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qWarning().noquote() << objectName() + QStringLiteral(": Can't open stunnel file for writing!");
        return false;
    }
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    file.close();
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
}
