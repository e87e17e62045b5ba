#pragma once

#include <string>

#if defined(__GNUC__)
#define BASTION_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define BASTION_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

// The service's one log: every line goes to the log file and to the console as
// "date time.tenths<TAB>priority letter<TAB>text". The helpers are callable from
// any thread; they are serialised by one process-wide mutex and set the log up
// on first use with the path given to setLogFilePath().
namespace Bastion::ServiceLog {

// The file the log is set up with on first use; empty means console only.
void setLogFilePath(const std::string &path);

// Sets the log up (if not yet) and writes an empty information line. Throws
// when the log file cannot be written, so start-up can refuse to run blind.
void writeFirstLine();

void debug(const char *format, ...) BASTION_PRINTF_FORMAT(1, 2);
void information(const char *format, ...) BASTION_PRINTF_FORMAT(1, 2);
void warning(const char *format, ...) BASTION_PRINTF_FORMAT(1, 2);
void error(const char *format, ...) BASTION_PRINTF_FORMAT(1, 2);

} // namespace Bastion::ServiceLog
