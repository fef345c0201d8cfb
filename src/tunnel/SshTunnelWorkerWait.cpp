// How the tunnel's worker waits for its next turn. With a session that has a
// use for its input, libssh's own poll is the wait: it takes the session's
// packets off the socket into the channels and reports every other socket of
// the worker in the same call, so a packet from the school costs one poll,
// not the loop's and then libssh's own before each read. Otherwise (a login,
// or every client still taking earlier data) the loop polls by itself and
// leaves the session's input in the kernel; so it does for many connections.
#include "tunnel/SshTunnelWorker.h"

#include <cerrno>
#include <poll.h>

namespace {

// libssh's event keeps its sockets in a list that is searched and shifted on
// every change, and its own reads poll all of them: past a handful of
// connections (a remote desktop uses one or two) the loop's own poll costs less.
constexpr size_t kSessionWaitConnections = 4;

} // namespace

short SshTunnelWorker::clientEvents(const Connection &c)
{
    short events = 0;
    if (c.state == ConnState::Open) {
        if (c.up.empty() && !c.clientEof)
            events |= POLLIN;
        if (!c.down.empty())
            events |= POLLOUT;
    }
    return events;
}

SshTunnelWorker::Turn SshTunnelWorker::wait(bool listenActive)
{
    m_inputSeen = false;
    const bool few = m_connections.size() <= kSessionWaitConnections;
    if (m_session && m_event && few && !m_waitPlainOnce && sshInputWanted())
        return waitWithSession(listenActive);
    m_waitPlainOnce = false;
    // With many connections libssh's reads poll only the session's socket again.
    if (!few)
        forgetRegistrations();
    return waitPlain(listenActive);
}

SshTunnelWorker::Turn SshTunnelWorker::waitPlain(bool listenActive)
{
    Turn turn;
    std::vector<pollfd> &fds = m_fds;
    fds.clear();
    fds.push_back({ m_wakeFd, POLLIN, 0 });
    fds.push_back({ listenActive ? m_listenFd : -1, POLLIN, 0 });
    int sshFd = -1;
    if (m_login) {
        fds.push_back({ m_login->pollFd(), m_login->pollEvents(), 0 });
    } else if (m_session) {
        sshFd = ssh_get_fd(m_session.get());
        turn.sshPolled = sshInputWanted();
        short events = turn.sshPolled ? POLLIN : 0;
        if (ssh_get_poll_flags(m_session.get()) & SSH_WRITE_PENDING)
            events |= POLLOUT;
        fds.push_back({ sshFd, events, 0 });
    } else {
        fds.push_back({ -1, 0, 0 });
    }
    fds.push_back({ m_session ? m_line.watchFd() : -1, POLLIN, 0 });
    const size_t firstClient = fds.size();
    for (const auto &c : m_connections) {
        // A hung-up socket reports so on every poll; its connection
        // finishes on the timer instead.
        fds.push_back({ c->hungUp ? -1 : c->fd, clientEvents(*c), 0 });
    }

    const int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs());
    if (ready < 0 && errno != EINTR) {
        turn.failed = true;
        return turn;
    }
    turn.woken = fds[0].revents & POLLIN;
    turn.listenReadable = fds[1].revents & POLLIN;
    turn.watchReported = fds[3].revents & (POLLIN | POLLERR);
    turn.sshReadable = sshFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR));
    turn.sshWritable = sshFd >= 0 && (fds[2].revents & POLLOUT);
    turn.answered = sshFd >= 0 && (fds[2].revents & POLLIN);
    for (size_t i = 0; i < m_connections.size(); ++i)
        m_connections[i]->revents = fds[firstClient + i].revents;
    return turn;
}

SshTunnelWorker::Turn SshTunnelWorker::waitWithSession(bool listenActive)
{
    syncRegistrations(listenActive);
    m_wakeReady = m_listenReady = m_watchReady = 0;
    for (auto &c : m_connections)
        c->ready = 0;
    Turn turn;
    turn.sshPolled = true;
    turn.processed = true;
    if (ssh_event_dopoll(m_event.get(), pollTimeoutMs()) == SSH_ERROR) {
        // An interrupted poll, or the session's socket failed while libssh
        // handled it (the loop sees that below). A poll that cannot be made
        // at all is reported by the loop's own next time.
        m_waitPlainOnce = true;
    }
    turn.woken = m_wakeReady & POLLIN;
    turn.listenReadable = m_listenReady & POLLIN;
    turn.watchReported = m_watchReady & (POLLIN | POLLERR);
    for (auto &c : m_connections)
        c->revents = c->ready;
    turn.answered = m_inputSeen;
    return turn;
}

// Only noted, in the registration's own slot: libssh's reads poll these
// too, mid-turn, and the next wait starts the slots over.
int SshTunnelWorker::fdReady(socket_t, int revents, void *slot)
{
    short &ready = *static_cast<short *>(slot);
    ready = static_cast<short>(ready | revents);
    return 0;
}

bool SshTunnelWorker::registerFd(int fd, short events, short &registered, short &slot)
{
    if (registered == events)
        return true;
    if (registered >= 0)
        ssh_event_remove_fd(m_event.get(), fd);
    registered = -1;
    if (fd < 0 || events < 0)
        return true;
    if (ssh_event_add_fd(m_event.get(), fd, events, &SshTunnelWorker::fdReady, &slot) != SSH_OK)
        return false;
    registered = events;
    return true;
}

// The registrations stay between turns, also while the loop waits by itself:
// only what changed is added or removed.
void SshTunnelWorker::syncRegistrations(bool listenActive)
{
    bool ok = registerFd(m_wakeFd, POLLIN, m_wakeRegistered, m_wakeReady);
    ok = registerFd(m_listenFd, listenActive ? POLLIN : -1, m_listenRegistered, m_listenReady)
        && ok;
    ok = registerFd(m_line.watchFd(), POLLIN, m_watchRegistered, m_watchReady) && ok;
    for (auto &c : m_connections)
        ok = registerFd(c->fd, c->hungUp ? -1 : clientEvents(*c), c->registered, c->ready) && ok;
    // Out of memory for a registration: the next turn waits by itself.
    if (!ok)
        m_waitPlainOnce = true;
}

// Before the connection, and with it its slot and socket, goes.
void SshTunnelWorker::unregister(Connection &c)
{
    if (m_event)
        registerFd(c.fd, -1, c.registered, c.ready);
}

// Before the event goes: libssh frees only what the session owns.
void SshTunnelWorker::forgetRegistrations()
{
    for (auto &c : m_connections)
        unregister(*c);
    if (!m_event)
        return;
    registerFd(m_wakeFd, -1, m_wakeRegistered, m_wakeReady);
    registerFd(m_listenFd, -1, m_listenRegistered, m_listenReady);
    registerFd(m_line.watchFd(), -1, m_watchRegistered, m_watchReady);
}
