/*
 * Holds the engine work that does not depend on the tunnel program. The connection parameters are
 * stored here. The configuration template is copied into a temporary file that removes itself, and
 * the subclass fills it through fillConfigTemplate(). Each state or statistics change is stored
 * before its signal goes out. The account is one static object, so every engine reads and writes
 * the same value.
 */
#include "vpnclient.h"

#include "logger.h"
#include "serviceprocess.h"
#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

// A function-local static, made on first use and shared by every VpnClient.
Account &sharedAccount()
{
    static Account account;
    return account;
}

} // namespace

VpnClient::VpnClient(QObject *parent)
    : QObject(parent)
    , m_ipv6Process(new ServiceProcess(QStringLiteral("network-tool"), this))
{
    // The state travels by value to receivers that may queue it.
    qRegisterMetaType<ConnectionState::Id>("ConnectionState::Id");
}

VpnClient::~VpnClient() = default;

void VpnClient::setConnectionParameters(const ConnectionParameters &parameters)
{
    m_parameters = parameters;
}

bool VpnClient::supportsKillSwitch() const
{
    return true;
}

void VpnClient::fillConfigTemplate(QString &text)
{
    Q_UNUSED(text)
}

// Returns false when the subclass gives no template path or the copy can't be opened. Otherwise
// the file ends up holding the filled text.
bool VpnClient::prepareConfig()
{
    const QString templatePath = configTemplatePath();
    if (templatePath.isEmpty())
        return false;

    // The new copy replaces the old file, which is removed from disk with it.
    m_configFile = Utils::localTemporaryCopy(templatePath);
    if (m_configFile)
        m_configFile->setAutoRemove(true);
    if (!m_configFile || !(m_configFile->isOpen() || m_configFile->open())) {
        qCritical().noquote() << objectName() + QStringLiteral(": Config does not exist or empty!");
        return false;
    }

    m_configFile->seek(0);
    QString text = QString::fromUtf8(m_configFile->readAll());
    fillConfigTemplate(text);
    // Truncating after the rewind stops the tail of a longer original from surviving when the
    // filled text is shorter.
    m_configFile->seek(0);
    m_configFile->resize(0);
    m_configFile->write(text.toLatin1());
    m_configFile->flush();
    return true;
}

QString VpnClient::configFilePath() const
{
    if (!m_configFile)
        return QString();
    return QFileInfo(m_configFile->fileName()).absoluteFilePath();
}

void VpnClient::releaseConfigFile()
{
    m_configFile.reset();
}

Account VpnClient::account()
{
    return sharedAccount();
}

void VpnClient::setAccount(const Account &account)
{
    sharedAccount() = account;
}

QString VpnClient::engineLogFilePath()
{
    const QString applicationLog = Logger::instance()->logFilePath();
    if (applicationLog.isEmpty())
        return QString();
    // Only the file name changes: a folder whose name holds "-app" stays as it is.
    const QFileInfo info(applicationLog);
    QString fileName = info.fileName();
    // For example, /logs/client-app.log becomes /logs/client-vpn.log. Every "-app" in the file
    // name is replaced.
    fileName.replace(QStringLiteral("-app"), QStringLiteral("-vpn"));
    return info.dir().filePath(fileName);
}

void VpnClient::insertAdditionalData(const QStringList &lines, QString &text)
{
    QString data;
    for (const QString &line : lines)
        data += line + QStringLiteral("\r\n");
    text.replace(QStringLiteral("<ADDITIONAL_DATA>"), data);
}

void VpnClient::setState(ConnectionState::Id state, const QString &text, bool critical)
{
    // Repeated states are dropped, so a state gets no second log header or signal. A change in
    // text alone is never reported.
    if (state == m_state)
        return;
    Logger::logHeader(objectName(), ConnectionState::toString(state, false));
    m_state = state;
    // The same text fills both additionalData and errorDescription.
    emit connectionStateChanged(state, text, critical, text);
}

void VpnClient::setStatistics(const ConnectionStatistics &statistics)
{
    m_statistics = statistics;
    emit byteCountChanged(statistics.received, statistics.sent);
}

bool VpnClient::isProcessRunning() const
{
    return Utils::isProcessRunning(executablePath());
}

void VpnClient::applyIpv6Mode()
{
    const QString mode = m_parameters.ipv6Enabled ? QStringLiteral("enable") : QStringLiteral("disable");
    m_ipv6Process->start({Utils::executablePath(QStringLiteral("network-tool"), true), QStringLiteral("--ipv6"), mode});
}
