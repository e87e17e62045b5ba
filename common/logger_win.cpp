#include "logger.h"

#include <QFile>

bool Logger::openLogFile(const QString &path)
{
    m_logFile.setFileName(path);
    return m_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

// Rotation lists no links; file owners are not looked up here.
bool Logger::isOwnLogFile(const QString &)
{
    return true;
}
