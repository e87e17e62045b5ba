#include "tcpserver.h"

#include <QFile>
#include <QTcpSocket>

#include <unistd.h>

namespace {

// The socket tables of the calling thread's network namespace (the thread may
// have entered another namespace than the rest of the process).
QByteArray socketTable(const char *name)
{
    QFile file(QStringLiteral("/proc/thread-self/net/%1").arg(QLatin1String(name)));
    if (!file.exists())
        file.setFileName(QStringLiteral("/proc/net/%1").arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The peer's own end is listed with its address as the local end and ours as
// the remote one; its uid column is the account that made that socket.
std::optional<uint> peerOwner(const QTcpSocket &peer)
{
    for (const char *name : {"tcp", "tcp6"}) {
        const std::optional<uint> owner = TcpServer::socketOwnerFromTable(
            socketTable(name), peer.peerAddress(), peer.peerPort(), peer.localAddress(), peer.localPort());
        if (owner)
            return owner;
    }
    return std::nullopt;
}

} // namespace

// root is the account the service starts openvpn and wireguard-service as;
// the client's own account covers a client that runs its engine's program
// itself, or runs as root.
bool TcpServer::isTrustedPeer(const QTcpSocket &peer, QString *owner)
{
    const std::optional<uint> uid = peerOwner(peer);
    *owner = uid ? QString::number(*uid) : QStringLiteral("unknown");
    return uid && (*uid == 0 || *uid == ::geteuid());
}
