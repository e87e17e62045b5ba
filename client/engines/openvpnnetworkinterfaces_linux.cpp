#include "openvpnnetworkinterfaces.h"

#include <QByteArray>

#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A datagram socket to ask the kernel about interfaces. It belongs to the
// network namespace of the calling thread, so the listing is that namespace's.
class InterfaceQuerySocket
{
public:
    InterfaceQuerySocket()
        : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
    }
    ~InterfaceQuerySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InterfaceQuerySocket(const InterfaceQuerySocket &) = delete;
    InterfaceQuerySocket &operator=(const InterfaceQuerySocket &) = delete;

    bool isValid() const { return m_fd >= 0; }

    bool isLoopback(const char *name) const
    {
        ifreq request{};
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        return ::ioctl(m_fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK);
    }

    // tun and tap interfaces are both served by the kernel's "tun" driver.
    bool isTunTap(const char *name) const
    {
        ethtool_drvinfo info{};
        info.cmd = ETHTOOL_GDRVINFO;
        ifreq request{};
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        request.ifr_data = reinterpret_cast<char *>(&info);
        return ::ioctl(m_fd, SIOCETHTOOL, &request) == 0 && std::strcmp(info.driver, "tun") == 0;
    }

private:
    int m_fd;
};

} // namespace

// The adapters are the kernel's interfaces, named as the kernel names them; the
// VPN ones are the tun/tap devices.
NetworkInterfaces OpenVpnNetworkInterfaces::systemInterfaces(bool vpnOnly)
{
    NetworkInterfaces interfaces;
    InterfaceQuerySocket querySocket;
    if (!querySocket.isValid())
        return interfaces;
    struct if_nameindex *list = ::if_nameindex();
    if (!list)
        return interfaces;
    for (const struct if_nameindex *entry = list; entry->if_index != 0 && entry->if_name; ++entry) {
        if (querySocket.isLoopback(entry->if_name))
            continue;
        if (vpnOnly && !querySocket.isTunTap(entry->if_name))
            continue;
        interfaces.append(NetworkInterface{QString::fromLocal8Bit(entry->if_name), static_cast<int>(entry->if_index)});
    }
    ::if_freenameindex(list);
    return interfaces;
}

// OpenVPN makes its tun device when it connects; what must be there beforehand
// is a TUN driver that can be opened.
bool OpenVpnNetworkInterfaces::isVpnDriverUsable()
{
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
