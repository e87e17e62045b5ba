#pragma once

#include <Poco/Util/ServerApplication.h>

#include <string>
#include <vector>

namespace Bastion {

// The service process: command line, configuration and log, the reset of the
// machine's network state at start, then serving the command port until the
// system asks it to stop.
class ServiceApplication : public Poco::Util::ServerApplication
{
public:
    ServiceApplication();
    ~ServiceApplication() override;

    // argv[0], kept before the framework sees the command line.
    void setProgramPath(const std::string &path) { programPath = path; }
    // True when the run only handled options (help, service registration).
    bool handledOptionsOnly() const { return optionsOnly; }

protected:
    void defineOptions(Poco::Util::OptionSet &options) override;
    void handleOption(const std::string &name, const std::string &value) override;
    void initialize(Poco::Util::Application &self) override;
    void uninitialize() override;
    int main(const std::vector<std::string> &arguments) override;

private:
    std::string logFilePath() const;
    std::string programFolder() const;
    void loadConfigurationFile();
    void printHelp() const;
    bool logIsWritable();
    void logStartBanner();
    void checkPort() const;
    void resetEnvironment();
    bool executeCommand(const std::string &name, const std::vector<std::string> &arguments);

    const Poco::UInt16 port = 6457;
    bool helpRequested = false;
    bool optionsOnly = false;
    const std::string tag = "[ServiceApplication]";
    std::string programPath;
    std::string configFile;
    std::string logFile;
};

} // namespace Bastion
