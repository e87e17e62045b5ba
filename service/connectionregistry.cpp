/*
 * A process-wide list of client WebSocket pointers behind one mutex: handlers add and remove their
 * own socket, and at service end closeAll shuts each one down and forgets them all.
 */
#include "connectionregistry.h"

#include <Poco/Net/WebSocket.h>

#include <algorithm>

namespace Bastion {

ConnectionRegistry &ConnectionRegistry::instance()
{
    static ConnectionRegistry registry;
    return registry;
}

void ConnectionRegistry::add(Poco::Net::WebSocket *socket)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    sockets.push_back(socket);
}

void ConnectionRegistry::remove(Poco::Net::WebSocket *socket)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    // Erases every copy of the pointer; removing one that is not listed does nothing.
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
}

void ConnectionRegistry::closeAll()
{
    Poco::FastMutex::ScopedLock lock(mutex);
    for (Poco::Net::WebSocket *socket : sockets) {
        try {
            socket->shutdown(Poco::Net::WebSocket::WS_NORMAL_CLOSE, std::string());
        } catch (...) {
            // A connection that is already gone needs no close.
        }
    }
    sockets.clear();
}

} // namespace Bastion
