#pragma once

#include <Poco/Mutex.h>

#include <vector>

namespace Poco::Net {
class WebSocket;
}

namespace Bastion {

// The open client connections, so that the service can close them all when it ends.
class ConnectionRegistry
{
public:
    static ConnectionRegistry &instance();

    void add(Poco::Net::WebSocket *socket);
    void remove(Poco::Net::WebSocket *socket);
    // Sends every listed connection a normal close (1000, no reason) and
    // empties the list; their handlers end when the clients answer.
    void closeAll();

private:
    ConnectionRegistry() = default;

    Poco::FastMutex mutex;
    std::vector<Poco::Net::WebSocket *> sockets;
};

} // namespace Bastion
