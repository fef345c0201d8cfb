// The per-connection channel pump of the tunnel's worker: client bytes up
// into their channels, channel bytes down to their clients, and the end of a
// connection. The worker's loop (SshTunnelWorker.cpp) calls it each turn.
#include "tunnel/SshTunnelStatus.h"
#include "tunnel/SshTunnelWorker.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// libssh reads its socket 4 KiB at a time, so a packet takes several channel
// reads that find nothing yet. A bulk stream retries this many times, and
// gets kIdleRounds more rounds over every channel, before going back to poll;
// other traffic reads on only while the kernel holds the rest of a packet.
constexpr int kReadRetries = 16;
constexpr int kIdleRounds = 2;
// A channel read this large is a whole data packet of a bulk stream.
constexpr int kStreamingRead = 16 * 1024;
// Work done per loop turn before the clients and the listener get a look.
constexpr size_t kPumpBudget = 8 * 1024 * 1024;

} // namespace

// Marks the connection when libssh buffers something for its channel while it
// processes packets for another one; the data stays in libssh's buffer.
void SshTunnelWorker::watchChannel(Connection &c)
{
    c.inputSeen = &m_inputSeen;
    c.callbacks.userdata = &c;
    // Data, an end or a close: all of it came in from the school.
    static constexpr auto noted = [](void *userdata) {
        auto *connection = static_cast<Connection *>(userdata);
        connection->hasData = true;
        *connection->inputSeen = true;
    };
    c.callbacks.channel_data_function
        = [](ssh_session, ssh_channel, void *, uint32_t, int, void *userdata) {
              noted(userdata);
              return 0;
          };
    c.callbacks.channel_eof_function
        = [](ssh_session, ssh_channel, void *userdata) { noted(userdata); };
    c.callbacks.channel_close_function
        = [](ssh_session, ssh_channel, void *userdata) { noted(userdata); };
    ssh_callbacks_init(&c.callbacks);
    ssh_set_channel_callbacks(c.channel.get(), &c.callbacks);
}

void SshTunnelWorker::channelFailed(Connection &c, const QString &what)
{
    const QString detail = sshError();
    m_status.setFailure(
        detail.isEmpty() ? what + QLatin1Char('.') : what + QStringLiteral(": ") + detail);
    c.done = true;
}

void SshTunnelWorker::channelBroken(Connection &c)
{
    if (!ssh_is_connected(m_session.get())) {
        c.done = true;
        return;
    }
    channelFailed(c,
        QStringLiteral("Het kanaal naar %1:%2 is verbroken")
            .arg(targetText())
            .arg(m_settings.targetPort));
}

void SshTunnelWorker::pumpClientsUp()
{
    for (auto &c : m_connections) {
        if (c->done || c->state != ConnState::Open)
            continue;
        if ((c->revents & (POLLIN | POLLHUP | POLLERR)) && c->up.empty() && !c->clientEof) {
            const ssize_t n = ::recv(c->fd, m_scratch.data(), m_scratch.size(), 0);
            if (n > 0) {
                c->up.assign(m_scratch.data(), m_scratch.data() + n);
                c->upOffset = 0;
            } else if (n == 0) {
                c->clientEof = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c->done = true; // reset by the client
                continue;
            }
        }
        if (c->revents & POLLOUT)
            flushDown(*c);
        writeUp(*c);
        finishConnection(*c);
    }
}

void SshTunnelWorker::writeUp(Connection &c)
{
    ssh_channel channel = c.channel.get();
    while (!c.done && c.upOffset < c.up.size()) {
        const uint32_t window = ssh_channel_window_size(channel);
        if (window == 0)
            break;
        const size_t length = std::min<size_t>(c.up.size() - c.upOffset, window);
        const int written
            = ssh_channel_write(channel, c.up.data() + c.upOffset, static_cast<uint32_t>(length));
        if (written == SSH_ERROR) {
            channelBroken(c);
            return;
        }
        if (written <= 0)
            break;
        c.upOffset += static_cast<size_t>(written);
        m_lastActivity = Clock::now();
    }
    if (c.upOffset >= c.up.size()) {
        c.up.clear();
        c.upOffset = 0;
    }
    if (!c.done && c.clientEof && c.up.empty() && !c.eofSent) {
        ssh_channel_send_eof(channel);
        c.eofSent = true;
    }
}

void SshTunnelWorker::flushDown(Connection &c)
{
    while (!c.done && c.downOffset < c.down.size()) {
        const ssize_t n = ::send(
            c.fd, c.down.data() + c.downOffset, c.down.size() - c.downOffset, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            c.done = true; // the client went away
            return;
        }
        c.downOffset += static_cast<size_t>(n);
    }
    c.down.clear();
    c.downOffset = 0;
}

// Reads what the channel holds (several packets into one buffer, so the
// client gets few large writes) and hands it to the client.
SshTunnelWorker::Moved SshTunnelWorker::readDown(Connection &c)
{
    ssh_channel channel = c.channel.get();
    size_t filled = 0;
    int n = 0;
    bool streaming = false;
    bool streamed = false;
    int misses = 0;
    while (filled < m_scratch.size()) {
        const size_t wanted = m_scratch.size() - filled;
        n = ssh_channel_read_nonblocking(
            channel, m_scratch.data() + filled, static_cast<uint32_t>(wanted), 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
            // Full packets mean a bulk stream: gather more before writing.
            streaming = n >= kStreamingRead;
            streamed = streamed || streaming;
            misses = 0;
            // A short read emptied the channel: the loop's poll tells of
            // more, and another read now would only cost a poll of its own
            // (a session's many small packets). Its end is still read below.
            if (!streaming && static_cast<size_t>(n) < wanted && !ssh_channel_is_eof(channel)
                && !ssh_channel_is_closed(channel)) {
                break;
            }
            continue;
        }
        // The next packet is usually still arriving in 4 KiB socket reads;
        // outside a stream, only the rest of one already in the kernel.
        if (n == 0 && ++misses <= kReadRetries && (streaming || sessionInputQueued()))
            continue;
        break;
    }
    // What libssh holds for this channel now: only a read that filled the
    // buffer may have left some.
    c.hasData = filled == m_scratch.size();
    if (filled > 0) {
        m_lastActivity = Clock::now();
        size_t sent = 0;
        while (sent < filled) {
            const ssize_t w = ::send(c.fd, m_scratch.data() + sent, filled - sent, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    c.done = true;
                break;
            }
            sent += static_cast<size_t>(w);
        }
        if (!c.done && sent < filled) {
            c.down.assign(m_scratch.data() + sent, m_scratch.data() + filled);
            c.downOffset = 0;
        }
    }
    if (n == SSH_EOF || (n == 0 && ssh_channel_is_closed(channel))) {
        c.channelEof = true;
    } else if (n == SSH_ERROR) {
        channelBroken(c);
    }
    return { filled, streamed };
}

// Whether bytes of the session wait in the kernel. libssh handles every whole
// packet it has read, so without them a read can only find what a channel
// was already told of (hasData). Undecided counts as yes.
bool SshTunnelWorker::sessionInputQueued() const
{
    int queued = 0;
    return !m_session || ::ioctl(ssh_get_fd(m_session.get()), FIONREAD, &queued) != 0 || queued > 0;
}

bool SshTunnelWorker::channelDataPending() const
{
    return std::any_of(m_connections.begin(), m_connections.end(), [](const auto &c) {
        return !c->done && c->state == ConnState::Open && c->down.empty() && !c->channelEof
            && c->hasData;
    });
}

void SshTunnelWorker::pumpDown(const Turn &turn)
{
    size_t moved = 0;
    int idleRounds = 0;
    bool readAny = false;
    bool bulk = false;
    // A read of an empty channel costs a poll of its own: worth it only when
    // the session has bytes or libssh already holds some for a channel. A
    // keystroke going up reads nothing down. Input the loop did not poll for
    // (every client was busy) is asked of the kernel. When libssh's poll was
    // the wait, every whole packet is in its channel already: only those
    // channels are read, until a bulk stream asks for more.
    bool worthReading
        = turn.sshReadable || channelDataPending() || (!turn.sshPolled && sessionInputQueued());
    while (m_session && worthReading && idleRounds <= kIdleRounds && moved < kPumpBudget) {
        bool attempted = false;
        size_t round = 0;
        for (auto &c : m_connections) {
            if (c->done || c->state != ConnState::Open || !c->down.empty() || c->channelEof)
                continue;
            if (turn.processed && !bulk && !c->hasData)
                continue;
            attempted = true;
            const Moved read = readDown(*c);
            round += read.bytes;
            bulk = bulk || read.streaming;
            finishConnection(*c);
        }
        if (!attempted)
            break;
        readAny = true;
        moved += round;
        idleRounds = round > 0 ? 0 : idleRounds + 1;
        if (!ssh_is_connected(m_session.get()))
            return;
        // Reading one channel may have buffered data for another that was
        // read before it in the round; that data has no socket event left.
        const bool pending = channelDataPending();
        if (pending && idleRounds > kIdleRounds)
            idleRounds = 0;
        // A bulk stream's next packet is on its way: more rounds find it
        // sooner than the loop's poll would.
        worthReading = pending || bulk;
    }
    if (!readAny && turn.sshReadable && !turn.processed && m_session) {
        // No channel could take data, yet the session has packets (window
        // adjustments, a close, a disconnect).
        processSession();
    }
    for (auto &c : m_connections)
        finishConnection(*c);
}

void SshTunnelWorker::finishConnection(Connection &c)
{
    if (c.done || c.state != ConnState::Open)
        return;
    if (c.channelEof && c.down.empty() && !c.clientWriteShut) {
        ::shutdown(c.fd, SHUT_WR);
        c.clientWriteShut = true;
    }
    const bool upDone = c.clientEof && c.eofSent;
    const bool downDone = c.clientWriteShut;
    if ((upDone && downDone) || (c.clientWriteShut && ssh_channel_is_closed(c.channel.get())))
        c.done = true;
}

void SshTunnelWorker::reap()
{
    for (auto &c : m_connections) {
        if (c->done)
            unregister(*c);
    }
    std::erase_if(m_connections, [](const std::unique_ptr<Connection> &c) { return c->done; });
    if (m_connections.empty())
        m_scratch.release();
}

// A reset or hang-up is reported on every poll whatever was asked for, so
// it must change something: a connection not yet carried ends at once; an
// open one drains what it still can and is polled no more.
void SshTunnelWorker::noteClientEvents(Connection &c)
{
    if (c.done || !(c.revents & (POLLHUP | POLLERR)))
        return;
    if (c.state != ConnState::Open || (c.revents & POLLERR)) {
        c.done = true;
        return;
    }
    c.hungUp = true;
}
