#pragma once

#include "programfolder.h"
#include "servicecommand.h"

#include <Poco/Mutex.h>
#include <Poco/Net/HTTPRequestHandler.h>

#include <atomic>
#include <memory>
#include <string>

namespace Poco::Net {
class WebSocket;
}

namespace Bastion {

class ProcessMonitor;

// One client connection on the command port: takes one command per text
// frame and answers with "started:", "finished:" and "error:" messages, each
// sent as one text frame ending in a zero byte.
class WebSocketRequestHandler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit WebSocketRequestHandler(const ProgramFolder &programFolder);
    ~WebSocketRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest &request, Poco::Net::HTTPServerResponse &response) override;

    // Handlers alive in the process; the service waits for 0 before it ends.
    static int handlerCount();

private:
    bool refusesOrigin(const Poco::Net::HTTPServerRequest &request, Poco::Net::HTTPServerResponse &response);
    void upgrade(Poco::Net::HTTPServerRequest &request, Poco::Net::HTTPServerResponse &response);
    void receiveCommands();
    void handleCommand(const std::string &text);
    void start(const ServiceCommand &command);
    void registerAtExit(const ServiceCommand &command);
    void stop(const ServiceCommand &command);
    void terminateOpenVpn();
    bool isInProgramFolder(const std::string &program) const;

    void send(const std::string &message);
    void sendError(const std::string &text);
    void onProcessFinished(const void *sender, std::string &text);
    void releaseSocket();

    const std::string tag = "[WebSocketHandler]";
    const ProgramFolder programFolder;
    std::shared_ptr<ProcessMonitor> monitor;
    std::unique_ptr<Poco::Net::WebSocket> socket;
    Poco::FastMutex sendMutex;

    static std::atomic<int> liveHandlers;
};

} // namespace Bastion
