// A tiny program that starts the process-wide logger the way the client and
// the dns tool do and then follows its command line:
//   raw TEXT          qInfo() with the text as it stands
//   warn TEXT         qWarning() with the text
//   log NAME TEXT     Logger::log
//   header NAME TITLE Logger::logHeader
//   open              Logger::openLogFolder
//   path              prints Logger::logFilePath on standard output
#include "logger.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvale"));
    Logger *logger = Logger::instance();

    QStringList commands = app.arguments().mid(1);
    while (!commands.isEmpty()) {
        const QString command = commands.takeFirst();
        if (command == QLatin1String("raw") && !commands.isEmpty()) {
            qInfo().noquote() << commands.takeFirst();
        } else if (command == QLatin1String("warn") && !commands.isEmpty()) {
            qWarning().noquote() << commands.takeFirst();
        } else if (command == QLatin1String("log") && commands.size() >= 2) {
            const QString name = commands.takeFirst();
            Logger::log(name, commands.takeFirst());
        } else if (command == QLatin1String("header") && commands.size() >= 2) {
            const QString name = commands.takeFirst();
            Logger::logHeader(name, commands.takeFirst());
        } else if (command == QLatin1String("open")) {
            logger->openLogFolder();
        } else if (command == QLatin1String("path")) {
            std::fputs(qPrintable(logger->logFilePath() + QLatin1Char('\n')), stdout);
        } else {
            std::fprintf(stderr, "unknown command %s\n", qPrintable(command));
            return 2;
        }
    }
    return 0;
}
