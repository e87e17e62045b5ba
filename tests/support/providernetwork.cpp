/*
 * Drives the provider shell script through QProcess and keeps the key=value lines it prints in
 * m_values, which the getters in the header read. up() first sweeps leftovers, then runs "up" with
 * the client namespace and accepts the result only if the address, all three ports and the user
 * are present. down() runs "down"; the destructor calls it whenever up() was called, even if up()
 * failed.
 */
#include "providernetwork.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Applies to starting and to finishing separately, so one run can wait up to twice this long.
constexpr int scriptTimeoutMs = 60000;

} // namespace

ProviderNetwork::ProviderNetwork(const QString &clientNamespace)
    : m_clientNamespace(clientNamespace)
{
}

ProviderNetwork::~ProviderNetwork()
{
    // m_started is set at the start of up(), so a provider that failed halfway is still torn down.
    if (m_started)
        down();
}

QString ProviderNetwork::scriptPath()
{
    return QStringLiteral(CORVALE_PROVIDER_SCRIPT);
}

QString ProviderNetwork::namespaceName() const
{
    return m_clientNamespace + QStringLiteral("-prov");
}

bool ProviderNetwork::up()
{
    m_started = true;
    m_up = false;
    m_error.clear();
    m_values.clear();

    QString output;
    QString errors;
    // The sweep's result is ignored; a failing sweep does not stop up().
    runScript({QStringLiteral("sweep")}, nullptr, nullptr);
    if (!runScript({QStringLiteral("up"), m_clientNamespace}, &output, &errors)) {
        m_error = QStringLiteral("provider.sh up %1 failed:\n%2").arg(m_clientNamespace, errors);
        return false;
    }
    parseDescription(output);
    // port() gives 0 for a missing or non-numeric value, so 0 here means the port was not
    // described.
    if (address().isEmpty() || udpPort() == 0 || tcpPort() == 0 || stealthPort() == 0 || userName().isEmpty()) {
        m_error = QStringLiteral("provider.sh up %1 did not describe the provider:\n%2").arg(m_clientNamespace, output);
        return false;
    }
    m_up = true;
    return true;
}

void ProviderNetwork::down()
{
    runScript({QStringLiteral("down"), m_clientNamespace}, nullptr, nullptr);
    m_up = false;
}

QString ProviderNetwork::serverLogs() const
{
    const QString workDir = value(QStringLiteral("workdir"));
    // Without a workdir the script never described the provider, so the error text is the best
    // available.
    if (workDir.isEmpty())
        return m_error;
    QString logs;
    const QDir dir(workDir);
    const QStringList names = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        logs += QStringLiteral("----- %1\n").arg(name);
        logs += QString::fromLocal8Bit(file.readAll());
    }
    return logs;
}

QString ProviderNetwork::tunnelServerAddress(int protocol) const
{
    // Only 0 selects UDP; 1, 2 (Stealth) and any other number read the TCP keys.
    return value(protocol == 0 ? QStringLiteral("udp_tunnel_v4") : QStringLiteral("tcp_tunnel_v4"));
}

QString ProviderNetwork::tunnelServerAddressV6(int protocol) const
{
    return value(protocol == 0 ? QStringLiteral("udp_tunnel_v6") : QStringLiteral("tcp_tunnel_v6"));
}

bool ProviderNetwork::runScript(const QStringList &arguments, QString *output, QString *errors) const
{
    QProcess process;
    process.start(QStringLiteral("/bin/bash"), QStringList{scriptPath()} + arguments);
    const bool finished = process.waitForStarted(scriptTimeoutMs) && process.waitForFinished(scriptTimeoutMs);
    if (!finished) {
        // The short wait lets the killed process end before its output is read below.
        process.kill();
        process.waitForFinished(1000);
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (errors) {
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
        if (!finished)
            *errors += QStringLiteral("\n(no answer within %1 s: %2)").arg(scriptTimeoutMs / 1000).arg(process.errorString());
    }
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The script describes the provider in key=value lines; the value is the rest
// of the line as it stands (the password has quotes and backslashes in it).
void ProviderNetwork::parseDescription(const QString &output)
{
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        // Splits at the first '=': "password=a=b" stores "a=b". Lines without a key are dropped,
        // and a repeated key keeps its last value.
        if (equals > 0)
            m_values.insert(line.left(equals), line.mid(equals + 1));
    }
}
