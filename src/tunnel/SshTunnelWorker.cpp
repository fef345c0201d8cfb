#include "tunnel/SshTunnelWorker.h"

#include "tunnel/SshTunnelPeerOwner.h"
#include "tunnel/SshTunnelStatus.h"

#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A time limit as a teacher reads it: whole seconds, never "0,5" or "0".
int wholeSeconds(int ms)
{
    return std::max(1, (ms + 999) / 1000);
}

// Large socket reads: libssh splits them into packets itself.
constexpr size_t kChunk = 256 * 1024;
// Connections taken from the listener per loop turn.
constexpr int kAcceptsPerRound = 64;

void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

// Mapped rather than taken from malloc: a freed block of this size may stay
// in the thread's heap, and then the idle tunnel keeps it after all.
bool SshTunnelWorker::ScratchBuffer::ensure(size_t size)
{
    if (m_data && m_size == size)
        return true;
    release();
    void *block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    m_data = static_cast<char *>(block);
    m_size = size;
    return true;
}

void SshTunnelWorker::ScratchBuffer::release()
{
    if (m_data)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

SshTunnelWorker::Connection::~Connection()
{
    // The channel goes first: it may still send its close on the session, and
    // libssh keeps it until the server's close, so it must not call back here.
    if (channel)
        ssh_remove_channel_callbacks(channel.get(), &callbacks);
    channel.reset();
    if (fd >= 0)
        ::close(fd);
}

SshTunnelWorker::SshTunnelWorker(
    SshTunnelSettings settings, int listenFd, std::shared_ptr<SshTunnelStatus> status)
    : m_settings(std::move(settings))
    , m_statusOwner(std::move(status))
    , m_status(*m_statusOwner)
    , m_listenFd(listenFd)
    , m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

SshTunnelWorker::~SshTunnelWorker()
{
    dropConnections();
    m_login.reset();
    endSession();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void SshTunnelWorker::requestStop()
{
    m_stop = true;
    m_listening = false;
    const uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof one) < 0) {
        // The counter is already non-zero: the loop wakes anyway.
    }
}

bool SshTunnelWorker::waitStopped(int limitMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, std::chrono::milliseconds(std::max(0, limitMs)), [this] { return m_stopped; });
}

bool SshTunnelWorker::waitFinished(int limitMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, std::chrono::milliseconds(std::max(0, limitMs)), [this] { return m_finished; });
}

QString SshTunnelWorker::serverText() const
{
    if (m_settings.serverPort <= 0)
        return fromUtf8(m_settings.server);
    return fromUtf8(m_settings.server) + QLatin1Char(':') + QString::number(m_settings.serverPort);
}

QString SshTunnelWorker::targetText() const
{
    return fromUtf8(m_settings.targetHost);
}

QString SshTunnelWorker::sshError() const
{
    if (!m_session)
        return {};
    return QString::fromUtf8(ssh_get_error(m_session.get())).trimmed();
}

void SshTunnelWorker::run()
{
    // Named, so that top -H and the benchmarks tell the pump from Qt's threads.
    ::pthread_setname_np(::pthread_self(), "kovra-tunnel");
    m_lastActivity = Clock::now();
    m_listenPausedUntil = Clock::now();
    // The session logs in at once, so the first connection finds it ready.
    startLogin();

    while (!m_stop) {
        const bool listenActive = m_listenFd >= 0 && Clock::now() >= m_listenPausedUntil;
        const Turn turn = wait(listenActive);
        if (turn.failed)
            break;
        if (turn.woken) {
            uint64_t count = 0;
            while (::read(m_wakeFd, &count, sizeof count) > 0) { }
        }
        if (m_stop)
            break;
        for (auto &c : m_connections)
            noteClientEvents(*c);

        if (turn.listenReadable)
            acceptAll();
        if (turn.watchReported)
            m_line.watchReported();
        if (turn.answered)
            m_line.answered(m_status, Clock::now());

        if (m_login) {
            loginStepped(m_login->step());
        } else if (m_session) {
            if (turn.sshWritable)
                processSession();
            openChannels();
            pumpClientsUp();
            pumpDown(turn);
            openChannels();
            for (auto &c : m_connections) {
                if (!c->done && c->state == ConnState::Open && !c->up.empty()) {
                    writeUp(*c);
                    finishConnection(*c);
                }
            }
            if (m_session && !ssh_is_connected(m_session.get()))
                sessionLost();
            else if (m_session && !m_line.look(ssh_get_fd(m_session.get()), m_status, Clock::now()))
                sessionLost(QStringLiteral("het eigen netwerkadres is weg"));
            else
                keepalive();
        }
        if (m_login && Clock::now() >= m_login->deadline()) {
            m_status.setFailure(QStringLiteral(
                "De schoolserver %1 heeft niet binnen %2 seconden geantwoord (time-out).")
                                    .arg(serverText())
                                    .arg(wholeSeconds(m_settings.timings.loginTimeoutMs)));
            loginStepped(SshTunnelLogin::Result::Failed);
        }
        reap();
    }

    closeAll();
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

// Whether the loop has a use for the session's input now. When every
// connection waits for its client to take data, the session's input stays in
// the kernel until one does, instead of waking the loop for nothing.
bool SshTunnelWorker::sshInputWanted() const
{
    if (m_connections.empty())
        return true;
    for (const auto &c : m_connections) {
        if (c->state != ConnState::Open || !c->up.empty() || (c->down.empty() && !c->channelEof))
            return true;
    }
    return false;
}

int SshTunnelWorker::pollTimeoutMs() const
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto now = Clock::now();
    long long timeout = -1;
    auto consider = [&](Clock::time_point when) {
        const long long ms
            = std::max<long long>(0, duration_cast<milliseconds>(when - now).count() + 1);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    if (m_listenFd >= 0 && now < m_listenPausedUntil)
        consider(m_listenPausedUntil);
    if (m_login) {
        consider(m_login->deadline());
        // libssh may hold work that no socket event announces.
        if (m_login->needsTicks())
            consider(now + milliseconds(200));
    }
    if (m_session) {
        consider(m_lastActivity + milliseconds(m_settings.timings.keepaliveIntervalMs));
        // An idle session with everything answered sleeps until its keepalive.
        if (const auto look = m_line.nextLook())
            consider(*look);
        for (const auto &c : m_connections) {
            // A forward being opened, or data waiting for the remote window.
            if (c->state == ConnState::Opening || (c->state == ConnState::Open && !c->up.empty())
                || c->hungUp)
                consider(now + milliseconds(50));
        }
        // libssh took a channel's data off the socket outside the pump (while
        // writing): no socket event will announce it.
        if (channelDataPending())
            consider(now);
    }
    return static_cast<int>(std::min<long long>(timeout, 60000));
}

void SshTunnelWorker::acceptAll()
{
    // A bounded batch per round: a flood of connections from elsewhere must
    // not keep the connections already open from being served.
    for (int accepted = 0; accepted < kAcceptsPerRound; ++accepted) {
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(
            m_listenFd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: let the queue wait instead of spinning on it.
                m_listenPausedUntil = Clock::now() + std::chrono::milliseconds(100);
                m_status.setFailure(QStringLiteral("Kan geen verbinding meer aannemen: %1")
                                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
            }
            return;
        }
        if (!peerAllowed(fd, peer)) {
            ::close(fd);
            continue;
        }
        if (m_refused) {
            // The password was refused; a new try could lock the account.
            ::close(fd);
            continue;
        }
        if (!m_scratch.ensure(kChunk)) {
            ::close(fd);
            m_listenPausedUntil = Clock::now() + std::chrono::milliseconds(100);
            m_status.setFailure(
                QStringLiteral("Kan geen verbinding meer aannemen: er is geen geheugen vrij."));
            return;
        }
        if (!m_status.takeConnection()) {
            // No more logins may go out until the takeover allows them.
            ::close(fd);
            m_status.addNotice(QStringLiteral(
                "Verbinding gesloten: er gaat geen nieuwe aanmelding naar het werkstation."));
            continue;
        }
        setNoDelay(fd);
        m_connections.push_back(std::make_unique<Connection>(fd, ntohs(peer.sin_port)));
        if (!m_session && !m_login)
            startLogin();
    }
}

// Another account's program on this machine may reach our loopback port; it
// must not ride on this user's login.
bool SshTunnelWorker::peerAllowed(int fd, const sockaddr_in &peer)
{
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return false;
    const std::optional<unsigned> owner = PeerOwner(peer, local, m_settings.services.peerOwner);
    if (owner && *owner == ::geteuid())
        return true;
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    const QString from
        = QStringLiteral("%1:%2").arg(QString::fromLatin1(address)).arg(ntohs(peer.sin_port));
    m_status.addNotice(owner
            ? QStringLiteral(
                "Verbinding van %1 geweigerd: die hoort bij een ander gebruikersaccount (uid %2).")
                  .arg(from)
                  .arg(*owner)
            : QStringLiteral("Verbinding van %1 geweigerd: de eigenaar is niet vast te stellen.")
                  .arg(from));
    return false;
}

void SshTunnelWorker::startLogin()
{
    m_login = std::make_unique<SshTunnelLogin>(m_settings, m_status);
    loginStepped(m_login->start());
}

void SshTunnelWorker::loginStepped(SshTunnelLogin::Result result)
{
    switch (result) {
    case SshTunnelLogin::Result::Pending:
        return;
    case SshTunnelLogin::Result::Ready:
        m_session = m_login->takeSession();
        m_login.reset();
        loginDone();
        return;
    case SshTunnelLogin::Result::Refused:
        m_refused = true;
        // Nothing left to try with: the scrambled form goes too.
        m_settings.password.clear();
        break;
    case SshTunnelLogin::Result::Failed:
        break;
    }
    m_login.reset();
    // Connections that waited for this login have nowhere to go.
    dropConnections();
}

// The connections go before this: their channels belong to the session.
void SshTunnelWorker::endSession()
{
    forgetRegistrations();
    if (m_event && m_session)
        ssh_event_remove_session(m_event.get(), m_session.get());
    m_event.reset();
    m_session.reset();
    m_status.sessionEnded();
}

void SshTunnelWorker::processSession()
{
    if (m_event)
        ssh_event_dopoll(m_event.get(), 0);
}

void SshTunnelWorker::loginDone()
{
    m_event.reset(ssh_event_new());
    if (!m_event || ssh_event_add_session(m_event.get(), m_session.get()) != SSH_OK) {
        m_status.setFailure(
            QStringLiteral("Kan de SSH-sessie met %1 niet bewaken.").arg(serverText()));
        dropConnections();
        endSession();
        return;
    }
    m_status.loginSucceeded();
    m_lastActivity = Clock::now();
    m_line.sessionStarted();
    openChannels();
}

void SshTunnelWorker::sessionLost(const QString &why)
{
    m_status.setFailure(QStringLiteral("De SSH-verbinding met %1 is verbroken: %2")
                            .arg(serverText(), why.isEmpty() ? sshError() : why));
    // Silent for long, not closed or reset: the line itself is gone.
    m_status.setLineWentSilent(m_line.takeWentSilent());
    // Channels die with their session; the listener stays, and the next
    // connection logs in again.
    dropConnections();
    endSession();
}

// Every socket leaves the session's event before any connection goes: a
// channel's close may still poll the others.
void SshTunnelWorker::dropConnections()
{
    for (auto &c : m_connections)
        unregister(*c);
    m_connections.clear();
}

void SshTunnelWorker::closeAll()
{
    m_listening = false;
    dropConnections();
    m_login.reset();
    endSession();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

void SshTunnelWorker::openChannels()
{
    if (!m_session)
        return;
    ssh_session s = m_session.get();
    for (auto &c : m_connections) {
        if (c->done)
            continue;
        if (c->state == ConnState::Waiting) {
            c->channel.reset(ssh_channel_new(s));
            if (!c->channel) {
                channelFailed(*c, QStringLiteral("Kan geen kanaal aanmaken"));
                continue;
            }
            watchChannel(*c);
            c->state = ConnState::Opening;
            c->openDeadline
                = Clock::now() + std::chrono::milliseconds(m_settings.timings.channelOpenTimeoutMs);
        }
        if (c->state != ConnState::Opening)
            continue;
        const int rc = ssh_channel_open_forward(c->channel.get(), m_settings.targetHost.c_str(),
            m_settings.targetPort, "127.0.0.1", c->peerPort);
        if (rc == SSH_AGAIN) {
            if (Clock::now() >= c->openDeadline)
                channelFailed(*c,
                    QStringLiteral("De schoolserver %1 opende de doorverbinding naar %2:%3 niet "
                                   "binnen %4 seconden")
                        .arg(serverText(), targetText())
                        .arg(m_settings.targetPort)
                        .arg(wholeSeconds(m_settings.timings.channelOpenTimeoutMs)));
            continue;
        }
        if (rc == SSH_OK) {
            c->state = ConnState::Open;
            m_lastActivity = Clock::now();
            continue;
        }
        if (!ssh_is_connected(s))
            return; // the caller notices the lost session
        channelFailed(*c,
            QStringLiteral("De schoolserver %1 weigerde de doorverbinding naar %2:%3")
                .arg(serverText(), targetText())
                .arg(m_settings.targetPort));
    }
}

void SshTunnelWorker::keepalive()
{
    if (!m_session)
        return;
    const auto now = Clock::now();
    if (now - m_lastActivity < std::chrono::milliseconds(m_settings.timings.keepaliveIntervalMs))
        return;
    // Traffic on an idle session keeps NAT entries alive; an unanswered one
    // runs into the TCP user time-out and ends the session.
    ssh_send_ignore(m_session.get(), "");
    m_lastActivity = now;
}
