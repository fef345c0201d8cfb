#include "tunnel/SshTunnelLine.h"

#include "tunnel/SshTunnelStatus.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often the kernel's figures are read at most, on turns the loop makes.
constexpr std::chrono::milliseconds kLookInterval { 2000 };
// Incoming data tells the status no more often than this.
constexpr std::chrono::milliseconds kAnswerInterval { 250 };
// Data unanswered this long before the session ended: the line was gone.
constexpr unsigned kLineSilentMs = 20000;

// A socket the kernel tells the machine's address and link changes on; -1
// where netlink cannot be used.
int openAddressWatch()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Empties the watch. What it says is not read: any change is looked at. An
// overflow (ENOBUFS) is a change too; a bounded number of reads per turn.
void drainAddressWatch(int fd)
{
    char buffer[8192];
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == ENOBUFS)
            continue;
        if (n <= 0)
            return;
    }
}

// False only when the socket's local address is on no interface any more (a
// change of network): its connection is dead, though no packet says so until
// the TCP time-out, minutes later. Undecided (an error) counts as still there.
bool localAddressPresent(int fd)
{
    sockaddr_storage own {};
    socklen_t length = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length) != 0)
        return true;
    if (own.ss_family != AF_INET && own.ss_family != AF_INET6)
        return true;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return true;
    bool found = false;
    for (const ifaddrs *entry = list; entry && !found; entry = entry->ifa_next) {
        const sockaddr *address = entry->ifa_addr;
        if (!address || address->sa_family != own.ss_family)
            continue;
        if (own.ss_family == AF_INET) {
            found = std::memcmp(&reinterpret_cast<const sockaddr_in *>(address)->sin_addr,
                        &reinterpret_cast<const sockaddr_in *>(&own)->sin_addr, sizeof(in_addr))
                == 0;
        } else {
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr,
                        &reinterpret_cast<const sockaddr_in6 *>(&own)->sin6_addr, sizeof(in6_addr))
                == 0;
        }
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

SshTunnelLine::SshTunnelLine()
    : m_watchFd(openAddressWatch())
{
}

SshTunnelLine::~SshTunnelLine()
{
    if (m_watchFd >= 0)
        ::close(m_watchFd);
}

void SshTunnelLine::watchReported()
{
    drainAddressWatch(m_watchFd);
    m_addressChanged = true;
}

void SshTunnelLine::sessionStarted()
{
    m_addressChanged = true;
}

void SshTunnelLine::answered(SshTunnelStatus &status, Clock::time_point now)
{
    if (now - m_answerTold < kAnswerInterval)
        return;
    m_answerTold = now;
    status.lineAnswered(std::chrono::milliseconds(0));
}

bool SshTunnelLine::look(int sessionFd, SshTunnelStatus &status, Clock::time_point now)
{
    if (now >= m_nextLook) {
        m_nextLook = now + kLookInterval;
        tcp_info info {};
        socklen_t length = sizeof info;
        if (::getsockopt(sessionFd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
            m_unansweredMs = info.tcpi_unacked > 0 ? info.tcpi_last_ack_recv : 0;
            // Never older than what incoming data already told.
            const auto acked = now - std::chrono::milliseconds(info.tcpi_last_ack_recv);
            if (acked > m_answerTold) {
                m_answerTold = acked;
                status.lineAnswered(std::chrono::milliseconds(info.tcpi_last_ack_recv));
            }
        }
        if (m_watchFd < 0)
            m_addressChanged = true;
    }
    if (!m_addressChanged)
        return true;
    m_addressChanged = false;
    return localAddressPresent(sessionFd);
}

std::optional<SshTunnelLine::Clock::time_point> SshTunnelLine::nextLook() const
{
    // The address has no other way to be noticed; an unanswered line is read
    // on the keepalive's turn, which a quiet session makes anyway.
    if (m_watchFd < 0)
        return m_nextLook;
    return std::nullopt;
}

bool SshTunnelLine::takeWentSilent()
{
    const bool silent = m_unansweredMs >= kLineSilentMs;
    m_unansweredMs = 0;
    return silent;
}
