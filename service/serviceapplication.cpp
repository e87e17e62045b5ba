/*
 * Runs the service on the Poco server application framework: handleOption records the options,
 * initialize settles the log file and loads the configuration, and main does the work. Main
 * refuses to run unless the log file takes a first line, and checks that no other program holds
 * the loopback command port. It then starts the HTTP server, whose factory hands WebSocket
 * requests to handlers, and only after that runs the killswitch and dns helpers that reset the
 * machine. Finally it blocks until the system asks the process to stop.
 */
#include "serviceapplication.h"

#include "logfolder.h"
#include "platform.h"
#include "programfolder.h"
#include "requesthandlerfactory.h"
#include "servicelog.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Bastion {

namespace {

// Binding to the loopback address lets only programs on this machine reach the command port.
const char *const loopbackAddress = "127.0.0.1";
const int listenBacklog = 64;
// 86400 seconds, so an idle connection is kept for one day.
const Poco::Timespan connectionTimeout(86400, 0);
// Options that register or unregister the service or set its registration details; a run given any
// of them is marked as handling options only.
const char *const registrationOptions[] = {"registerService", "unregisterService", "displayName", "description", "startup"};

bool isServiceRegistrationOption(const std::string &name)
{
    for (const char *option : registrationOptions) {
        if (name == option)
            return true;
    }
    return false;
}

void createParentFolder(const std::string &filePath)
{
    try {
        // Creates every missing folder above the file, e.g. for a log at <a>/<b>/x.log both <a>
        // and <a>/<b>.
        Poco::File(Poco::Path(filePath).parent()).createDirectories();
    } catch (...) {
        // Opening the log then fails and says so.
    }
}

} // namespace

ServiceApplication::ServiceApplication() = default;

ServiceApplication::~ServiceApplication()
{
    Poco::Net::uninitializeNetwork();
}

void ServiceApplication::defineOptions(Poco::Util::OptionSet &options)
{
    ServerApplication::defineOptions(options);
    options.addOption(Poco::Util::Option("help", "h", "Display help information on command line arguments.")
                          .required(false)
                          .repeatable(false));
    options.addOption(Poco::Util::Option("configfile", "c", "Load config file from given file.")
                          .required(false)
                          .repeatable(false)
                          .argument("config file", true));
    options.addOption(Poco::Util::Option("logfile", "l", "Write log file to given file.")
                          .required(false)
                          .repeatable(false)
                          .argument("log file", true));
}

void ServiceApplication::handleOption(const std::string &name, const std::string &value)
{
    // The base class sees every option first; the branches below only record what main needs
    // later.
    ServerApplication::handleOption(name, value);
    if (name == "help") {
        helpRequested = true;
        optionsOnly = true;
    } else if (name == "configfile") {
        configFile = value;
    } else if (name == "logfile") {
        logFile = value;
    } else if (isServiceRegistrationOption(name)) {
        optionsOnly = true;
    }
}

// The log path is settled before anything is logged, because the log sets itself up on first use
// with the path known then and loadConfigurationFile already logs. With no log folder the path
// stays empty, so writeFirstLine throws and main stops with EXIT_NOPERM.
void ServiceApplication::initialize(Poco::Util::Application &self)
{
    // A log file named on the command line wins over the machine-wide one.
    if (logFile.empty())
        logFile = logFilePath();
    else
        createParentFolder(logFile);
    if (!logFile.empty())
        ServiceLog::setLogFilePath(logFile);
    loadConfigurationFile();
    ServerApplication::initialize(self);
    Poco::Net::initializeNetwork();
}

void ServiceApplication::uninitialize()
{
    ServerApplication::uninitialize();
}

// Builds <log folder>/<program base name>.log, so programPath must be set before run, or the file
// is named just .log. Returns empty when there is no log folder.
std::string ServiceApplication::logFilePath() const
{
    const std::string folder = serviceLogFolder();
    if (folder.empty())
        return std::string();
    try {
        Poco::File(folder).createDirectories();
    } catch (...) {
        // Opening the log then fails and says so.
    }
    return Poco::Path(folder).append(Poco::Path(programPath).getBaseName() + ".log").toString();
}

std::string ServiceApplication::programFolder() const
{
    return ProgramFolder::runningExecutableFolder(config().getString("application.dir"));
}

void ServiceApplication::loadConfigurationFile()
{
    // Without -c the framework's default configuration lookup is used, and nothing is logged.
    if (configFile.empty()) {
        loadConfiguration();
        return;
    }
    loadConfiguration(configFile);
    ServiceLog::information("%s Loaded configuation: %s", tag.c_str(), configFile.c_str());
}

int ServiceApplication::main(const std::vector<std::string> &)
{
    if (helpRequested) {
        printHelp();
        return EXIT_OK;
    }
    // Checked before any other step so a service that cannot log refuses to run; stderr is used
    // because the log cannot be.
    if (!logIsWritable()) {
        std::fprintf(stderr, "Fatal error, cannot open file: '%s'\n", logFile.c_str());
        return EXIT_NOPERM;
    }
    logStartBanner();

    ServiceLog::information("%s Network initialization", tag.c_str());
    Poco::Net::initializeNetwork();
    ServiceLog::information("%s Checking network ports", tag.c_str());
    // Throws out of main when the port is taken, before resetEnvironment changes anything, so a
    // second instance leaves the running one's settings alone.
    checkPort();

    Poco::AutoPtr<Poco::Net::HTTPServerParams> parameters(new Poco::Net::HTTPServerParams);
    parameters->setTimeout(connectionTimeout);
    Poco::Net::HTTPRequestHandlerFactory::Ptr factory(new RequestHandlerFactory(ProgramFolder(programFolder())));
    Poco::Net::ServerSocket socket;
    // Never with port reuse: a second instance must not share the port.
    socket.bind(Poco::Net::SocketAddress(loopbackAddress, port), true, false);
    socket.listen(listenBacklog);
    Poco::Net::HTTPServer server(factory, socket, parameters);
    ServiceLog::information("%s Starting server", tag.c_str());
    server.start();

    ServiceLog::information("%s Resettings settings to default", tag.c_str());
    // Runs after the server has started, so commands may already arrive while the reset runs.
    resetEnvironment();

    ServiceLog::information("%s Waitng for a termination...", tag.c_str());
    waitForTerminationRequest();
    // Open connections run on until the process end closes them.
    server.stop();
    ServiceLog::information("%s Stopped", tag.c_str());
    return EXIT_OK;
}

void ServiceApplication::printHelp() const
{
    Poco::Util::HelpFormatter help(options());
    help.setCommand(commandName());
    help.setUsage("<options>");
    help.setHeader("Options:");
    help.format(std::cout);
}

bool ServiceApplication::logIsWritable()
{
    try {
        ServiceLog::writeFirstLine();
        return true;
    } catch (...) {
        return false;
    }
}

void ServiceApplication::logStartBanner()
{
    // The library version packs major, minor and revision into its top three bytes: 0x010C0400
    // gives 1.12.4.
    const Poco::UInt32 version = Poco::Environment::libraryVersion();
    char pocoVersion[32];
    std::snprintf(pocoVersion, sizeof pocoVersion, "%d.%d.%d", static_cast<int>(version >> 24),
                  static_cast<int>((version >> 16) & 0xFF), static_cast<int>((version >> 8) & 0xFF));
    const std::string banner = std::string("VPN service, POCO version ") + pocoVersion;
    ServiceLog::information("%s %s", tag.c_str(), banner.c_str());
    ServiceLog::information("%s Log file: '%s'", tag.c_str(), logFile.c_str());
    ServiceLog::information("%s Working directory '%s'", tag.c_str(), programFolder().c_str());
}

// Throws when another program holds the port, before anything is changed on
// the machine.
void ServiceApplication::checkPort() const
{
    // Windows lets a socket without address reuse see a port that another
    // program listens on; here that is what address reuse does, while without
    // it even the closed connections of an earlier run would block the port.
#ifdef _WIN32
    const bool reuseAddress = false;
#else
    const bool reuseAddress = true;
#endif
    // Binding throws when the port is taken; the probe is closed at once so main can bind the port
    // itself.
    Poco::Net::ServerSocket probe;
    probe.bind(Poco::Net::SocketAddress(loopbackAddress, port), reuseAddress, false);
    probe.close();
}

void ServiceApplication::resetEnvironment()
{
    ServiceLog::information("%s Initialize environment with defauls settings", tag.c_str());
    // The results of both helpers are ignored: a missing or failing helper only leaves a log line.
    executeCommand("killswitch", {"disable", "all"});
    executeCommand("dns", {"reset"});
}

bool ServiceApplication::executeCommand(const std::string &name, const std::vector<std::string> &arguments)
{
    // The name goes straight after the folder with no separator added, followed by the platform's
    // executable suffix.
    const std::string path = programFolder() + name + Platform::executableSuffix;
    if (!Poco::File(path).exists()) {
        ServiceLog::warning("%s File '%s' does not exist!", tag.c_str(), path.c_str());
        return false;
    }
    // The path is quoted so spaces in the folder survive the shell; arguments are appended
    // unquoted, e.g. "<folder>killswitch" disable all.
    std::string commandLine = "\"" + path + "\"";
    for (const std::string &argument : arguments)
        commandLine += " " + argument;
    ServiceLog::information("%s Execute command '%s'", tag.c_str(), commandLine.c_str());
    // Runs through the system shell and blocks until the helper ends; only status 0 counts as
    // success.
    const int status = std::system(commandLine.c_str());
    ServiceLog::information("%s Command finished with status %d", tag.c_str(), status);
    return status == 0;
}

} // namespace Bastion
