/*
 * Serves one client connection. handleRequest refuses browser origins, upgrades the request to a
 * WebSocket, then reads text frames and runs each as a command until the peer closes. Replies go
 * out through send, which onProcessFinished can also call from the monitor's thread, so the socket
 * is created, used and released only under sendMutex. Each handler subscribes to the monitor's
 * finished event for its whole lifetime, so every open connection receives every finished-process
 * message. liveHandlers counts the handlers that exist.
 */
#include "websocketrequesthandler.h"

#include "commandtext.h"
#include "connectionregistry.h"
#include "openvpnterminator.h"
#include "processmonitor.h"
#include "servicelog.h"

#include <Poco/Buffer.h>
#include <Poco/Delegate.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <stdexcept>

namespace Bastion {

namespace {

// Compared against the whole text before parsing; if parsed, it would be a start of <kill with one
// argument.
const char *const killOpenVpnRequest = "start: <kill openvpn>";
// One day: receiveFrame throws when no frame arrives for that long, which ends the connection with
// a logged error.
const Poco::Timespan receiveTimeout(86400, 0);

} // namespace

std::atomic<int> WebSocketRequestHandler::liveHandlers{0};

int WebSocketRequestHandler::handlerCount()
{
    return liveHandlers.load();
}

WebSocketRequestHandler::WebSocketRequestHandler(const ProgramFolder &programFolder)
    : programFolder(programFolder)
    , monitor(ProcessMonitor::instance())
{
    ++liveHandlers;
    monitor->finishedEvent += Poco::delegate(this, &WebSocketRequestHandler::onProcessFinished);
}

WebSocketRequestHandler::~WebSocketRequestHandler()
{
    // Unsubscribing first keeps the monitor from calling into a handler being destroyed; the
    // socket is then released under sendMutex so that a send running on another thread finishes
    // first.
    monitor->finishedEvent -= Poco::delegate(this, &WebSocketRequestHandler::onProcessFinished);
    {
        Poco::FastMutex::ScopedLock lock(sendMutex);
        releaseSocket();
    }
    --liveHandlers;
}

// Caller holds sendMutex.
void WebSocketRequestHandler::releaseSocket()
{
    if (!socket)
        return;
    // The registry is told before the socket it points to is destroyed.
    ConnectionRegistry::instance().remove(socket.get());
    socket.reset();
}

void WebSocketRequestHandler::handleRequest(Poco::Net::HTTPServerRequest &request,
                                            Poco::Net::HTTPServerResponse &response)
{
    if (refusesOrigin(request, response))
        return;
    try {
        upgrade(request, response);
        ServiceLog::information("%s connection established", tag.c_str());
        receiveCommands();
        ServiceLog::information("%s WebSocket connection closed", tag.c_str());
    } catch (const Poco::Net::WebSocketException &failure) {
        ServiceLog::error("%s Connection error: %s", tag.c_str(), failure.displayText().c_str());
        // Handshake failures get a 400 reply, with the supported version added when the client
        // asked for another; other WebSocket errors get no reply.
        switch (failure.code()) {
        case Poco::Net::WebSocket::WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION:
            response.set("Sec-WebSocket-Version", Poco::Net::WebSocket::WEBSOCKET_VERSION);
            [[fallthrough]];
        case Poco::Net::WebSocket::WS_ERR_NO_HANDSHAKE:
        case Poco::Net::WebSocket::WS_ERR_HANDSHAKE_NO_VERSION:
        case Poco::Net::WebSocket::WS_ERR_HANDSHAKE_NO_KEY:
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.setContentLength(0);
            response.send();
            break;
        default:
            break;
        }
    } catch (const Poco::Exception &failure) {
        ServiceLog::error("%s Connection error: %s", tag.c_str(), failure.displayText().c_str());
    } catch (const std::exception &failure) {
        ServiceLog::error("%s Connection error: %s", tag.c_str(), failure.what());
    }
}

// Browsers send an Origin with every WebSocket handshake and our client sends
// none: a web page must not be able to drive a service that runs programs
// with full rights.
bool WebSocketRequestHandler::refusesOrigin(const Poco::Net::HTTPServerRequest &request,
                                            Poco::Net::HTTPServerResponse &response)
{
    const std::string origin = request.get("Origin", std::string());
    if (origin.empty())
        return false;
    ServiceLog::error("%s Refused connection from origin '%s'", tag.c_str(), origin.c_str());
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
    response.setContentLength(0);
    response.send();
    return true;
}

void WebSocketRequestHandler::upgrade(Poco::Net::HTTPServerRequest &request, Poco::Net::HTTPServerResponse &response)
{
    // Held so that a send from the monitor thread never sees a half-set socket.
    Poco::FastMutex::ScopedLock lock(sendMutex);
    releaseSocket();
    socket = std::make_unique<Poco::Net::WebSocket>(request, response);
    socket->setReceiveTimeout(receiveTimeout);
    ConnectionRegistry::instance().add(socket.get());
}

void WebSocketRequestHandler::receiveCommands()
{
    Poco::Buffer<char> buffer(0);
    for (;;) {
        // The payload must start at the buffer's beginning, because the text is read from begin()
        // for the received number of bytes.
        buffer.resize(0);
        int flags = 0;
        const int received = socket->receiveFrame(buffer, flags);
        const int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
        // A result of 0 or less, or a close frame, ends the loop and with it the connection.
        if (received <= 0 || opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE)
            return;
        // Fragmented messages and binary or control frames are logged and dropped.
        if ((flags & Poco::Net::WebSocket::FRAME_FLAG_FIN) && opcode == Poco::Net::WebSocket::FRAME_OP_TEXT)
            handleCommand(std::string(buffer.begin(), static_cast<size_t>(received)));
        else
            ServiceLog::error("%s Received data is not a FRAME_TEXT", tag.c_str());
    }
}

void WebSocketRequestHandler::handleCommand(const std::string &text)
{
    ServiceLog::information("%s Request: [%s]", tag.c_str(), text.c_str());
    if (text == killOpenVpnRequest) {
        ServiceLog::information("%s Special request to terminate openvpn (if still he is running still)", tag.c_str());
        terminateOpenVpn();
        return;
    }

    ServiceCommand command;
    if (!parseCommand(text, command)) {
        ServiceLog::error("%s Parse error, request=%s", tag.c_str(), text.c_str());
        sendError("parse command error");
        return;
    }
    switch (command.kind) {
    case ServiceCommand::Kind::Start:
        start(command);
        break;
    case ServiceCommand::Kind::Init:
        ServiceLog::information("%s Handler for init stage", tag.c_str());
        terminateOpenVpn();
        break;
    case ServiceCommand::Kind::AtExit:
        registerAtExit(command);
        break;
    case ServiceCommand::Kind::Stop:
        stop(command);
        break;
    // parseCommand never accepts Kind::None, so this case is not reached.
    case ServiceCommand::Kind::None:
        break;
    }
}

bool WebSocketRequestHandler::isInProgramFolder(const std::string &program) const
{
    // Tokens keep their quotes, so the quotes are removed before the folder test.
    return programFolder.contains(CommandText::unquote(program));
}

void WebSocketRequestHandler::start(const ServiceCommand &command)
{
    // Only programs inside the program folder may be started, and this is checked before anything
    // runs.
    if (!isInProgramFolder(command.program)) {
        sendError("program is outside the program folder");
        return;
    }
    try {
        const SystemProcess::Id id = monitor->launch(command.program, command.arguments);
        const std::string started = ProcessMonitor::startedMessage(id, command.program);
        ServiceLog::information("%s Started (%s)", tag.c_str(), started.c_str());
        send(started);
    } catch (const std::exception &failure) {
        ServiceLog::information("%s Exception", tag.c_str());
        // The exception text, e.g. the launch message from SystemProcess, goes to the client as
        // the error text.
        sendError(failure.what());
    }
}

void WebSocketRequestHandler::registerAtExit(const ServiceCommand &command)
{
    if (!isInProgramFolder(command.program)) {
        sendError("program is outside the program folder");
        return;
    }
    // Success sends no reply.
    monitor->addAtExit(command.program, command.arguments);
}

void WebSocketRequestHandler::stop(const ServiceCommand &command)
{
    // A stopped process gets no reply here.
    switch (monitor->stop(command.processId)) {
    case ProcessMonitor::StopResult::Stopped:
        break;
    case ProcessMonitor::StopResult::NotMonitored:
        sendError("process does not exist");
        break;
    case ProcessMonitor::StopResult::Failed:
        sendError("close process error");
        break;
    }
}

void WebSocketRequestHandler::terminateOpenVpn()
{
    try {
        // Failures are only logged; the client is not told.
        OpenVpnTerminator(programFolder).terminateAll();
    } catch (const std::exception &failure) {
        ServiceLog::error("%s %s", tag.c_str(), failure.what());
    }
}

void WebSocketRequestHandler::send(const std::string &message)
{
    Poco::FastMutex::ScopedLock lock(sendMutex);
    // Messages sent before the upgrade or after the release are dropped.
    if (!socket)
        return;
    std::string frame = message;
    // The payload carries a trailing NUL byte, e.g. ok goes out as 3 bytes.
    frame += '\0';
    try {
        socket->sendFrame(frame.data(), static_cast<int>(frame.size()), Poco::Net::WebSocket::FRAME_TEXT);
    } catch (const Poco::Exception &failure) {
        ServiceLog::error("%s SendFrame error: %s", tag.c_str(), failure.displayText().c_str());
    } catch (const std::exception &failure) {
        ServiceLog::error("%s SendFrame error: %s", tag.c_str(), failure.what());
    }
}

void WebSocketRequestHandler::sendError(const std::string &text)
{
    // E.g. error:<seconds since the epoch>,process does not exist.
    const std::string message = "error:" + std::to_string(Poco::Timestamp().epochTime()) + "," + text;
    ServiceLog::error("%s Process error: %s", tag.c_str(), message.c_str());
    send(message);
}

void WebSocketRequestHandler::onProcessFinished(const void *, std::string &text)
{
    // Runs on the thread that raised finishedEvent, which is why send takes its lock.
    send(text);
}

} // namespace Bastion

