/*
 * Gives each request on the command port a handler or none. After the client's address is logged,
 * only a request whose Upgrade header equals websocket, in any letter case, gets a new
 * WebSocketRequestHandler built with the factory's program folder.
 */
#include "requesthandlerfactory.h"

#include "servicelog.h"
#include "websocketrequesthandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>

namespace Bastion {

RequestHandlerFactory::RequestHandlerFactory(const ProgramFolder &programFolder)
    : programFolder(programFolder)
{
}

Poco::Net::HTTPRequestHandler *RequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest &request)
{
    const std::string from = "Request from " + request.clientAddress().toString();
    ServiceLog::information("%s %s", tag.c_str(), from.c_str());
    if (request.has("Upgrade") && Poco::icompare(request.get("Upgrade"), "websocket") == 0)
        return new WebSocketRequestHandler(programFolder);
    ServiceLog::error("%s This socket is not a socket", tag.c_str());
    return nullptr;
}

} // namespace Bastion
