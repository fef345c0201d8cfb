#pragma once

#include <QByteArray>
#include <netinet/in.h>
#include <optional>

// Who owns the other end of a loopback connection. The kernel's connection
// tables list every socket with its owner's uid; the client's socket is the
// row whose local end is the peer's address and whose remote end is ours.

// The uid of the socket whose local end is peer and remote end is local, in
// one /proc/net/tcp or /proc/net/tcp6 text; nullopt when no row matches.
std::optional<unsigned> ParsePeerOwner(
    const QByteArray &table, const sockaddr_in &peer, const sockaddr_in &local);

// The same from this machine's tables (IPv4, then IPv6 with mapped addresses).
std::optional<unsigned> PeerOwner(const sockaddr_in &peer, const sockaddr_in &local);
