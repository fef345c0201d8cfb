/*
 * Pushes bytes through a tunnel and checks that the same bytes return. A client writes to the
 * tunnel's local port, the tunnel carries the stream to an SSH server, and that server connects to
 * EchoServer, whose answer comes back the same way. The socket helpers work against one deadline
 * per call, so a hanging peer ends in a failed expectation and not in a stuck run. SshdInstance
 * controls its server through a shell script and learns the port from the script's output. The
 * set-up structs at the end tie this together, and their member order decides what starts first
 * and what stops last.
 */
#pragma once

// Peers for the SSH tunnel tests, all on loopback: an echo server started in
// the test, the sshd that scripts/test starts (read from the environment),
// and private sshd instances through tests/fixtures/sshd_instance.sh.

#include "common/LoopbackSockets.h"
#include "common/TestSupport.h"
#include "tunnel/SshTunnel.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tunneltest {

using Clock = std::chrono::steady_clock;

// A variable scripts/test provides; missing means a broken set-up, which fails.
inline QString requiredEnv(const char *name)
{
    return peerEnv(name);
}

// The macro has to expand to a string literal, because QStringLiteral takes nothing else.
inline QString fixturesDir()
{
    return QStringLiteral(KOVRA_FIXTURES_DIR);
}

using loopbacktcp::connectTo;
using loopbacktcp::freePort;
using loopbacktcp::listenOn;

// Waits for cond, looking every 10 ms, at most limitMs.
inline bool waitUntil(const std::function<bool()> &cond, int limitMs)
{
    // The condition is tested before the clock, so a limit of 0 still gets one look, and a
    // condition that came true during the last sleep counts even when the deadline has passed.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!cond()) {
        if (Clock::now() >= deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Reads until the peer ends the stream; false when that takes longer than limitMs.
inline bool readToEnd(int fd, QByteArray &into, int limitMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    char buffer[65536];
    for (;;) {
        // The time left is worked out again each round, so a peer that trickles single bytes
        // cannot stretch the limit.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                  .count();
        // A negative timeout would make poll wait without end, so it must not get that far. Less
        // than a whole millisecond rounds down to 0 and counts as over.
        if (left <= 0)
            return false;
        pollfd p { fd, POLLIN, 0 };
        // Both a timeout and an interrupted call go back to the deadline check, which decides
        // whether to go on.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true; // end of stream, or reset: the stream is over either way
        into.append(buffer, n);
    }
}

// Waits for the tunnel to close a connection it could not carry.
inline bool closedWithoutData(int fd, int limitMs = 30000)
{
    QByteArray got;
    // A timeout fails here, and so does a single received byte. A reset passes, since readToEnd
    // treats it as the end of the stream.
    return readToEnd(fd, got, limitMs) && got.isEmpty();
}

// Meant for a blocking socket: on a non-blocking one a full send buffer would be returned as a
// failure. Empty data succeeds without a call to send.
inline bool sendAll(int fd, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        // The kernel may take less than was offered, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return; without it SIGPIPE would end the whole test program.
        const ssize_t n = ::send(
            fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Sends data, ends the sending side and returns everything that came back.
inline QByteArray roundTrip(int port, const QByteArray &data, int limitMs = 20000)
{
    // The limit covers the reading alone. All data is sent before the first read, so it has to fit
    // in the buffers along the way; runEchoClients reads and writes in turns and suits larger
    // amounts.
    const int fd = connectTo(port);
    if (fd < 0)
        return QByteArrayLiteral("<connect failed>");
    QByteArray back;
    // Ending the sending side is what makes the echo server finish and close, and that close is
    // what readToEnd waits for.
    if (sendAll(fd, data)) {
        ::shutdown(fd, SHUT_WR);
        if (!readToEnd(fd, back, limitMs))
            back = QByteArrayLiteral("<timed out>");
    }
    ::close(fd);
    return back;
}

// QDir::System is needed for /proc/self/fd: entries for sockets and pipes are links without a real
// file behind them, which the listing would otherwise leave out.
inline int countEntries(const char *dir)
{
    return static_cast<int>(QDir(QString::fromLatin1(dir))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                .size());
}
// Listing the folder opens a descriptor of its own, which is counted too. Compare two counts with
// each other and do not read one as an exact number.
inline int openDescriptors()
{
    return countEntries("/proc/self/fd");
}
inline int threadCount()
{
    return countEntries("/proc/self/task");
}

// Echoes every connection on 127.0.0.1 from one thread; after the client's
// end of stream it sends what is left and ends its own side.
class EchoServer {
public:
    EchoServer()
        : m_listenFd(listenOn(0, &m_port))
        , m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
        , m_thread([this] { run(); })
    {
    }
    // The flag is set before the write, so the woken thread finds it set and leaves its loop.
    // Without the write it could sleep out its poll of up to a second. The descriptors are closed
    // after the join, because the thread polls them until then.
    ~EchoServer()
    {
        m_stop = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
        ::close(m_listenFd);
        ::close(m_wakeFd);
    }
    int port() const { return m_port; }
    // Counts connections since the start, closed ones included. It is atomic because the test
    // reads it while the server thread adds to it.
    int accepted() const { return m_accepted.load(); }

private:
    // Holds one chunk at a time: bytes from offset up to length still have to go back, and length
    // 0 means the buffer is free for the next read.
    struct Conn {
        int fd;
        std::vector<char> buffer;
        size_t length = 0;
        size_t offset = 0;
        bool eof = false;
    };

    void run()
    {
        std::vector<std::unique_ptr<Conn>> conns;
        std::vector<pollfd> fds;
        while (!m_stop) {
            fds.clear();
            // The order is fixed: the wake descriptor at 0, the listener at 1, and connection i at
            // i + 2. The loop below relies on it.
            fds.push_back({ m_wakeFd, POLLIN, 0 });
            fds.push_back({ m_listenFd, POLLIN, 0 });
            for (auto &c : conns) {
                // A connection waits either to read or to write, never both. While it has unsent
                // bytes it reads nothing, so a client that does not read its echo is slowed down
                // and memory stays bounded.
                short events = c->length == 0 ? (c->eof ? 0 : POLLIN) : POLLOUT;
                fds.push_back({ c->fd, events, 0 });
            }
            if (::poll(fds.data(), fds.size(), 1000) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                // Takes one connection per round; others still queued make the next poll return at
                // once. Non-blocking sockets keep one slow client from holding up the thread that
                // serves them all.
                const int fd
                    = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    ++m_accepted;
                    auto c = std::make_unique<Conn>();
                    c->fd = fd;
                    c->buffer.resize(256 * 1024);
                    conns.push_back(std::move(c));
                }
            }
            // The second condition skips a connection accepted in this round, which has no poll
            // entry yet.
            for (size_t i = 0; i < conns.size() && i + 2 < fds.size(); ++i) {
                Conn &c = *conns[i];
                const short revents = fds[i + 2].revents;
                // POLLHUP and POLLERR arrive without being asked for. Calling recv then brings out
                // the end or the error, so the connection gets cleaned up.
                if (c.length == 0 && !c.eof && (revents & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t n = ::recv(c.fd, c.buffer.data(), c.buffer.size(), 0);
                    if (n > 0) {
                        c.length = static_cast<size_t>(n);
                        c.offset = 0;
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        c.eof = true;
                    }
                }
                // Sends right after reading without waiting for POLLOUT. What the socket does not
                // take stays in the buffer, and the next round polls for room to write.
                while (c.offset < c.length) {
                    const ssize_t n = ::send(
                        c.fd, c.buffer.data() + c.offset, c.length - c.offset, MSG_NOSIGNAL);
                    if (n <= 0) {
                        // After a real error the unsent bytes are dropped, because the clean-up
                        // below waits for an empty buffer.
                        if (n < 0 && errno != EAGAIN && errno != EINTR) {
                            c.eof = true;
                            c.length = c.offset = 0;
                        }
                        break;
                    }
                    c.offset += static_cast<size_t>(n);
                }
                if (c.offset >= c.length)
                    c.length = c.offset = 0;
            }
            // The client's end of stream is read with an empty buffer, so by now everything
            // received before it has been echoed.
            std::erase_if(conns, [](const std::unique_ptr<Conn> &c) {
                if (!c->eof || c->length != 0)
                    return false;
                ::shutdown(c->fd, SHUT_WR);
                ::close(c->fd);
                return true;
            });
        }
        for (auto &c : conns)
            ::close(c->fd);
    }

    // Declared before m_listenFd, because listenOn writes the chosen port here; in the other order
    // the initialiser would set it back to 0.
    int m_port = 0;
    int m_listenFd;
    int m_wakeFd;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_accepted { 0 };
    // Declared last, so that the thread starts when the members it uses are ready.
    std::thread m_thread;
};

// A stream of bytes that both ends can produce again from its seed.
class ByteStream {
public:
    // Adding 1 keeps seed 0 from giving state 0, which the shifts and XORs in fill could never
    // leave.
    explicit ByteStream(uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 1)
    {
    }
    // Each step yields 8 bytes, and a shorter last step throws the rest away: 12 bytes use two
    // steps, 8 bytes and then 4. Two ends that split the stream differently therefore agree only
    // if each call but the last asks for a multiple of 8.
    void fill(char *out, size_t length)
    {
        for (size_t i = 0; i < length; i += 8) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            const size_t n = std::min<size_t>(8, length - i);
            std::memcpy(out + i, &m_state, n);
        }
    }

private:
    uint64_t m_state;
};

struct EchoResult {
    qint64 sent = 0;
    qint64 received = 0;
    QByteArray sentHash;
    QByteArray receivedHash;
    bool ended = false; // the peer ended the stream (or reset it)
    // Asking for ended makes a run cut off by its time limit fail, even when the bytes so far
    // match.
    bool ok() const { return ended && sent == received && sentHash == receivedHash; }
};

// Runs count connections at once through port, each sending bytesEach bytes
// of its own stream and reading the echo back; checksums on both sides.
// onProgress sees the bytes received so far over all connections.
inline std::vector<EchoResult> runEchoClients(int port, int count, qint64 bytesEach, int limitMs,
    const std::function<void(qint64)> &onProgress = {})
{
    // Equal chunkLength and chunkOffset mean that the chunk is used up, which is also the starting
    // state, so the first write fills it.
    struct Client {
        int fd = -1;
        std::unique_ptr<ByteStream> stream;
        std::unique_ptr<QCryptographicHash> sentHash;
        std::unique_ptr<QCryptographicHash> receivedHash;
        std::vector<char> chunk;
        size_t chunkLength = 0;
        size_t chunkOffset = 0;
        bool writeShut = false;
        EchoResult result;
    };
    std::vector<Client> clients(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Client &c = clients[static_cast<size_t>(i)];
        c.fd = connectTo(port);
        // The loops below send and receive until the socket says EAGAIN; a blocking socket would
        // hold up the other clients there.
        if (c.fd >= 0)
            ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        // A different seed per connection makes bytes that end up on the wrong connection show as
        // a checksum mismatch.
        c.stream = std::make_unique<ByteStream>(static_cast<uint64_t>(i) + 7);
        c.sentHash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
        c.receivedHash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
        c.chunk.resize(256 * 1024);
        // Counted as ended, so that the loop does not wait for it.
        if (c.fd < 0)
            c.result.ended = true;
    }
    std::vector<char> in(256 * 1024);
    qint64 total = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::vector<pollfd> fds(clients.size());
    for (;;) {
        bool open = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            short events = 0;
            if (!c.result.ended) {
                open = true;
                events = POLLIN;
                if (!c.writeShut)
                    events |= POLLOUT;
            }
            // poll skips an entry with descriptor -1 and clears its revents, so finished clients
            // keep their place and the indexes of fds and clients stay equal.
            fds[i] = { c.result.ended ? -1 : c.fd, events, 0 };
        }
        if (!open || Clock::now() >= deadline)
            break;
        // The short timeout brings the loop back to the deadline check when nothing moves.
        if (::poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        for (size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            if (c.result.ended)
                continue;
            if ((fds[i].revents & POLLOUT) && !c.writeShut) {
                for (;;) {
                    if (c.chunkOffset == c.chunkLength) {
                        const qint64 left = bytesEach - c.result.sent;
                        // Shutting the sending side tells the far end that the stream is complete;
                        // reading goes on until the echo has ended too. With bytesEach 0 this
                        // happens at the first chance to write.
                        if (left <= 0) {
                            ::shutdown(c.fd, SHUT_WR);
                            c.writeShut = true;
                            break;
                        }
                        // For 600000 bytes the chunks are 262144, 262144 and 75712.
                        c.chunkLength = static_cast<size_t>(
                            std::min<qint64>(left, static_cast<qint64>(c.chunk.size())));
                        c.chunkOffset = 0;
                        c.stream->fill(c.chunk.data(), c.chunkLength);
                    }
                    const ssize_t n = ::send(c.fd, c.chunk.data() + c.chunkOffset,
                        c.chunkLength - c.chunkOffset, MSG_NOSIGNAL);
                    if (n <= 0) {
                        if (n < 0 && errno != EAGAIN && errno != EINTR)
                            c.writeShut = true;
                        break;
                    }
                    // Hashes just the part the kernel took, and before the offset moves on, so
                    // sent and sentHash describe the same bytes after a partial send.
                    c.sentHash->addData(QByteArrayView(c.chunk.data() + c.chunkOffset, n));
                    c.chunkOffset += static_cast<size_t>(n);
                    c.result.sent += n;
                }
            }
            // Reading in the same round as writing matters: the echo server takes in nothing new
            // while it has bytes to return, so a client that wrote everything first could stall.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                for (;;) {
                    const ssize_t n = ::recv(c.fd, in.data(), in.size(), 0);
                    if (n > 0) {
                        c.receivedHash->addData(QByteArrayView(in.data(), n));
                        c.result.received += n;
                        total += n;
                        continue;
                    }
                    if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        c.result.ended = true;
                    break;
                }
            }
        }
        // Called after each round with socket activity, so the same total can come twice.
        if (onProgress)
            onProgress(total);
    }
    std::vector<EchoResult> results;
    for (Client &c : clients) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.result.sentHash = c.sentHash->result();
        c.result.receivedHash = c.receivedHash->result();
        results.push_back(c.result);
    }
    return results;
}

// A private sshd through tests/fixtures/sshd_instance.sh, in its own folder;
// or a Dropbear server through dropbear_instance.sh, as small schools run.
class SshdInstance {
public:
    enum class Kind { OpenSsh, Dropbear };

    // Starts at once; port 0 picks a free one.
    explicit SshdInstance(bool kbdintOnly = false, int port = 0)
        : m_kbdintOnly(kbdintOnly)
    {
        // The result is not passed on; a failed start shows as a test failure from script() and as
        // port() 0.
        start(port);
    }
    explicit SshdInstance(Kind kind)
        : m_kbdintOnly(false)
        , m_script(kind == Kind::Dropbear ? QStringLiteral("dropbear_instance.sh")
                                          : QStringLiteral("sshd_instance.sh"))
    {
        start(0);
    }
    // The body runs before m_dir is destroyed, so the script still finds the folder of the server
    // it has to stop.
    ~SshdInstance() { script({ QStringLiteral("stop"), m_dir.path() }); }

    // The script prints the port it got. Empty or unreadable output becomes 0 and counts as
    // failure. Later calls use the same folder, but port 0 may give another port than before; pass
    // port() to ask for the same one.
    bool start(int port = 0)
    {
        QStringList args { QStringLiteral("start"), m_dir.path(), QString::number(port) };
        if (m_kbdintOnly)
            args << QStringLiteral("kbdint-only");
        const QString out = script(args).trimmed();
        m_port = out.toInt();
        return m_port > 0;
    }
    void stop() { script({ QStringLiteral("stop"), m_dir.path() }); }
    void kill() { script({ QStringLiteral("kill"), m_dir.path() }); }
    void rekey() { script({ QStringLiteral("rekey"), m_dir.path() }); }
    // Ends the processes serving logged-in connections; the server stays.
    void killSessions() { script({ QStringLiteral("kill-sessions"), m_dir.path() }); }
    // The server's log so far.
    QByteArray log() const
    {
        QFile file(m_dir.filePath(m_script.startsWith(QLatin1String("dropbear"))
                ? QStringLiteral("dropbear.log")
                : QStringLiteral("sshd.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString fingerprint()
    {
        return script({ QStringLiteral("fingerprint"), m_dir.path() }).trimmed();
    }
    int port() const { return m_port; }

private:
    // Blocks for at most 30 seconds. A failure is recorded without ending the test, and the caller
    // gets an empty string.
    QString script(const QStringList &args)
    {
        QProcess process;
        process.start(fixturesDir() + QLatin1Char('/') + m_script, args);
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            ADD_FAILURE() << m_script.toStdString() << " "
                          << args.join(QLatin1Char(' ')).toStdString()
                          << " failed: " << process.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    bool m_kbdintOnly;
    QString m_script = QStringLiteral("sshd_instance.sh");
    QTemporaryDir m_dir;
    int m_port = 0;
};

// What a test starts a tunnel with; a field changed, the next start uses it.
struct TunnelSetup {
    TunnelRequest request;
    MaskedSecret password;

    Result<quint16> start(Tunnel &tunnel, int localPort)
    {
        // Stays in request afterwards, so the struct shows what the last start asked for.
        request.localPort = static_cast<quint16>(localPort);
        return tunnel.StartListening(request, password);
    }
};

// A tunnel aimed at the test sshd's login from the environment.
inline TunnelSetup configure(int sshPort, int targetPort, const QString &password = {})
{
    // A null password, the default, means the one from the environment; a non-null one is used as
    // given.
    return { { QStringLiteral("127.0.0.1"), static_cast<quint16>(sshPort),
                 QStringLiteral("rdpuser"), QStringLiteral("127.0.0.1"),
                 static_cast<quint16>(targetPort), 0 },
        MaskedSecret(password.isNull() ? requiredEnv("KOVRA_TEST_SSH_PASSWORD") : password) };
}

inline int envSshPort()
{
    return requiredEnv("KOVRA_TEST_SSH_PORT").toInt();
}

// The usual set-up: a tunnel through the test sshd to an echo server of its
// own, started on a free local port with a data folder of its own.
struct EchoTunnel {
    // The order matters: tunnel needs the data path, setup needs the echo server's port, and
    // listening performs the start as the last step. Destruction runs backwards, so the tunnel
    // goes before the echo server and its data folder.
    TestDir data;
    EchoServer echo;
    SshTunnel tunnel { data.path() };
    int local = freePort();
    TunnelSetup setup = configure(envSshPort(), echo.port());
    bool listening = setup.start(tunnel, local).ok();
};

// The same through a server of its own, OpenSSH or Dropbear, for tests that
// must hold against both kinds.
struct EchoTunnelVia {
    explicit EchoTunnelVia(SshdInstance::Kind kind)
        : server(kind)
    {
    }
    // Members are built in this order, so the server runs before setup asks for its port, and the
    // tunnel is destroyed before the server it talks to.
    TestDir data;
    EchoServer echo;
    SshdInstance server;
    SshTunnel tunnel { data.path() };
    int local = freePort();
    TunnelSetup setup = configure(server.port(), echo.port());
    // Separate from construction, so a test can change setup first. Without a server port no start
    // is tried.
    bool start() { return server.port() > 0 && setup.start(tunnel, local).ok(); }
};

// Both kinds of server as test parameters, named in the test's name.
inline auto bothServers()
{
    return ::testing::Values(SshdInstance::Kind::OpenSsh, SshdInstance::Kind::Dropbear);
}
inline std::string serverName(const ::testing::TestParamInfo<SshdInstance::Kind> &info)
{
    // GoogleTest accepts letters, digits and underscores in these names, so no dash in OpenSsh.
    return info.param == SshdInstance::Kind::Dropbear ? "Dropbear" : "OpenSsh";
}

} // namespace tunneltest
