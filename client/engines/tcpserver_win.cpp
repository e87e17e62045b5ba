#include "tcpserver.h"

#include <QTcpSocket>

// Every peer is taken here. The owner of the peer's end would be found in the
// TCP table (GetExtendedTcpTable with TCP_TABLE_OWNER_PID_CONNECTIONS: the row
// whose local end is the peer's address and port and whose remote end is ours
// gives the owning process), and that process's token would have to belong to
// LocalSystem, as the service's programs do, or to this client's user.
bool TcpServer::isTrustedPeer(const QTcpSocket &peer, QString *owner)
{
    Q_UNUSED(peer)
    *owner = QStringLiteral("unchecked");
    return true;
}
