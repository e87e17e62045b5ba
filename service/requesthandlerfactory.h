#pragma once

#include "programfolder.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <string>

namespace Bastion {

// Gives every WebSocket upgrade request on the command port its handler;
// anything else gets none, which the HTTP server answers with 501.
class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit RequestHandlerFactory(const ProgramFolder &programFolder);

    Poco::Net::HTTPRequestHandler *createRequestHandler(const Poco::Net::HTTPServerRequest &request) override;

private:
    const std::string tag = "[HTTPRequestHandlerFactory]";
    const ProgramFolder programFolder;
};

} // namespace Bastion
