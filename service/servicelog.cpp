/*
 * Implements the ServiceLog helpers over one named Poco logger. Each helper formats its text with
 * printf rules and then, under logMutex, calls logger(). On its first call logger() builds the
 * formatter and the file and console channels from logFilePath, so a path set after that call no
 * longer changes where lines go. Failures while writing a line are swallowed, except in
 * writeFirstLine.
 */
#include "servicelog.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Bastion::ServiceLog {

namespace {

const char *const loggerName = "bastion log";
const char *const linePattern = "%Y-%m-%d %H:%M:%S.%c\t%q\t%t";

Poco::FastMutex logMutex;
std::string logFilePath;
bool isSetUp = false;

// Caller holds logMutex.
Poco::Logger &logger()
{
    Poco::Logger &log = Poco::Logger::get(loggerName);
    if (isSetUp)
        return log;

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter(linePattern));
    formatter->setProperty("times", "local");
    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    if (!logFilePath.empty())
        splitter->addChannel(Poco::AutoPtr<Poco::Channel>(new Poco::FileChannel(logFilePath)));
    splitter->addChannel(Poco::AutoPtr<Poco::Channel>(new Poco::ConsoleChannel));
    log.setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::FormattingChannel(formatter, splitter)));
    log.setLevel(Poco::Message::PRIO_DEBUG);
    isSetUp = true;
    return log;
}

std::string formatted(const char *format, va_list arguments)
{
    va_list measuring;
    va_copy(measuring, arguments);
    // A measuring pass with a null buffer returns the length; va_copy is needed because a va_list
    // consumed there cannot be reused.
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    // An empty result, or a formatting error that gives a negative length, yields an empty text.
    if (length <= 0)
        return std::string();
    // One more byte for the terminator, e.g. "%s=%d" with "ab" and 7 gives length 4 and a 5-byte
    // buffer.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    return std::string(text.data(), static_cast<size_t>(length));
}

void write(Poco::Message::Priority priority, const char *format, va_list arguments)
{
    // Formatting happens before the lock is taken, which keeps the time other threads wait short.
    const std::string text = formatted(format, arguments);
    Poco::FastMutex::ScopedLock lock(logMutex);
    try {
        logger().log(Poco::Message(loggerName, text, priority));
    } catch (...) {
        // A log that cannot be written must not take the service down with it;
        // start-up has already proved the file writable once.
    }
}

} // namespace

void setLogFilePath(const std::string &path)
{
    Poco::FastMutex::ScopedLock lock(logMutex);
    logFilePath = path;
}

void writeFirstLine()
{
    Poco::FastMutex::ScopedLock lock(logMutex);
    if (logFilePath.empty())
        throw Poco::FileException("no log file");
    // Unlike write(), nothing is caught here, so a log file that cannot be written throws to the
    // caller.
    logger().information(std::string());
}

// Each expansion needs the enclosing function's last named parameter to be called format.
#define BASTION_WRITE_LOG(priority)                                                                \
    va_list arguments;                                                                             \
    va_start(arguments, format);                                                                   \
    write(priority, format, arguments);                                                            \
    va_end(arguments)

void debug(const char *format, ...)
{
    BASTION_WRITE_LOG(Poco::Message::PRIO_DEBUG);
}

void information(const char *format, ...)
{
    BASTION_WRITE_LOG(Poco::Message::PRIO_INFORMATION);
}

void warning(const char *format, ...)
{
    BASTION_WRITE_LOG(Poco::Message::PRIO_WARNING);
}

void error(const char *format, ...)
{
    BASTION_WRITE_LOG(Poco::Message::PRIO_ERROR);
}

} // namespace Bastion::ServiceLog
