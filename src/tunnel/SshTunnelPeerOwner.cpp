#include "tunnel/SshTunnelPeerOwner.h"

#include <QFile>
#include <QList>
#include <cstdint>
#include <cstring>

namespace {

// The kernel prints each 32-bit word of an address as this machine reads it
// ("%08X"), then ":" and the port in hex.
QByteArray endpointText(const unsigned char *bytes, size_t length, uint16_t port)
{
    QByteArray text;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        std::memcpy(&word, bytes + i, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

QByteArray ipv4Text(const sockaddr_in &address)
{
    return endpointText(
        reinterpret_cast<const unsigned char *>(&address.sin_addr), 4, ntohs(address.sin_port));
}

// ::ffff:a.b.c.d, as an IPv6 socket talking IPv4 lists it.
QByteArray mappedText(const sockaddr_in &address)
{
    unsigned char bytes[16] = {};
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    std::memcpy(bytes + 12, &address.sin_addr, 4);
    return endpointText(bytes, 16, ntohs(address.sin_port));
}

std::optional<unsigned> findOwner(
    const QByteArray &table, const QByteArray &peerText, const QByteArray &localText)
{
    const QList<QByteArray> lines = table.split('\n');
    if (lines.isEmpty() || !lines.front().trimmed().startsWith("sl"))
        return std::nullopt;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // sl local remote st tx:rx tr:when retrnsmt uid ...
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8 || fields[1].toUpper() != peerText
            || fields[2].toUpper() != localText)
            continue;
        bool ok = false;
        const unsigned uid = fields[7].toUInt(&ok, 10);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

QByteArray readTable(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

std::optional<unsigned> ParsePeerOwner(
    const QByteArray &table, const sockaddr_in &peer, const sockaddr_in &local)
{
    if (const auto owner = findOwner(table, ipv4Text(peer), ipv4Text(local)))
        return owner;
    return findOwner(table, mappedText(peer), mappedText(local));
}

std::optional<unsigned> PeerOwner(const sockaddr_in &peer, const sockaddr_in &local)
{
    if (const auto owner = ParsePeerOwner(readTable("/proc/net/tcp"), peer, local))
        return owner;
    return ParsePeerOwner(readTable("/proc/net/tcp6"), peer, local);
}
