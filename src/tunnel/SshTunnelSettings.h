#pragma once

#include "core/MaskedSecret.h"
#include "tunnel/SshTunnelPeerOwner.h"

#include <QString>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

// The plain types the tunnel, its login and its I/O thread share. Nothing
// here knows those classes, so each of them includes this and not another.

// Waits and intervals of the I/O thread; tests shorten them.
struct SshTunnelTimings {
    int loginTimeoutMs = 20000; // connect, key check and login together
    int keepaliveIntervalMs = 10000; // an idle session sends a keepalive this often
    int channelOpenTimeoutMs = 20000; // the server answers a forward request within this
};

struct SshTunnelAddress {
    sockaddr_storage address {};
    socklen_t length = 0;
};

// What a name lookup gives: the addresses, or why there are none.
struct SshTunnelLookup {
    std::vector<SshTunnelAddress> addresses;
    std::string error;
};

// The system services the tunnel leans on; tests replace them.
struct SshTunnelServices {
    // Looks up host:port. It may block for long, so it runs on a thread of
    // its own that nobody waits for. Empty: the system resolver.
    std::function<SshTunnelLookup(const std::string &host, int port)> resolve;
    // Starts a thread; throws std::system_error when it cannot. Empty: std::thread.
    std::function<std::thread(std::function<void()>)> startThread;
    // How the owner of an accepted connection is looked up.
    PeerOwnerLookups peerOwner;
};

// The system resolver (getaddrinfo), for SshTunnelServices::resolve.
SshTunnelLookup SystemResolve(const std::string &host, int port);

// What one run of the tunnel needs, copied when it starts.
struct SshTunnelSettings {
    std::string server;
    int serverPort = 22;
    std::string user;
    MaskedSecret password;
    std::string targetHost;
    int targetPort = 0;
    std::string knownHostsPath;
    SshTunnelTimings timings;
    SshTunnelServices services;
};

// Text that libssh or the settings hold as UTF-8 bytes.
inline QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
