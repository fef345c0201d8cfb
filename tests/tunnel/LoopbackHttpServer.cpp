/*
 * Plays out scripted replies on loopback connections, so that a test decides what its client
 * meets. The constructor binds the port and starts a thread in serve(), which accepts a
 * connection, takes its reply from nextReply() and lets handle() read the request and act the
 * reply out before the next accept. The mutex guards the replies, the recorded heads and the
 * counter, which the test's thread and the serving thread share. stop() signals through an eventfd
 * that waitFor() polls beside the socket.
 */
#include "tunnel/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Upper bounds so that a confused client can never hold the server thread.
constexpr int kReadLimitMs = 10000;
constexpr int kHoldLimitMs = 120000;
constexpr qsizetype kMaxHead = 64 * 1024;

// One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error return instead of a SIGPIPE, which would end the test process.
void sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(
            fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the client left; nothing to tell it
        sent += n;
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listenFd < 0 || m_wakeFd < 0)
        throw std::runtime_error("LoopbackHttpServer: no socket");
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below writes the chosen one into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 16) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    // Started last, because serve() uses both descriptors as soon as it runs.
    m_thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The thread polls and accepts on these descriptors, so it must be joined before they are
    // closed.
    stop();
    ::close(m_listenFd);
    ::close(m_wakeFd);
}

QString LoopbackHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void LoopbackHttpServer::enqueue(Reply reply)
{
    const std::lock_guard lock(m_mutex);
    m_replies.push_back(std::move(reply));
}

void LoopbackHttpServer::setDefaultReply(Reply reply)
{
    const std::lock_guard lock(m_mutex);
    m_defaultReply = std::move(reply);
}

QByteArrayList LoopbackHttpServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

int LoopbackHttpServer::connectionCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_connections;
}

void LoopbackHttpServer::stop()
{
    // A joined thread is not joinable, so the destructor's call after an explicit stop() does
    // nothing.
    if (!m_thread.joinable())
        return;
    // Nothing reads the eventfd, so its count stays above zero and later waitFor() calls see the
    // stop too.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
}

LoopbackHttpServer::Reply LoopbackHttpServer::nextReply()
{
    const std::lock_guard lock(m_mutex);
    // Counted before a byte is read: a CloseAtOnce connection counts here but leaves no entry in
    // m_requests.
    ++m_connections;
    if (m_replies.empty())
        return m_defaultReply;
    Reply reply = std::move(m_replies.front());
    m_replies.pop_front();
    return reply;
}

bool LoopbackHttpServer::waitFor(int fd, int ms)
{
    pollfd fds[2] = { { m_wakeFd, POLLIN, 0 }, { fd, POLLIN, 0 } };
    // With a negative fd only the eventfd is polled, which makes the call a delay that stop() can
    // cut short.
    const nfds_t count = fd >= 0 ? 2 : 1;
    int result = 0;
    do {
        result = ::poll(fds, count, ms);
    } while (result < 0 && errno == EINTR);
    return (fds[0].revents & POLLIN) == 0;
}

void LoopbackHttpServer::serve()
{
    for (;;) {
        if (!waitFor(m_listenFd, -1))
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        handle(fd, nextReply());
        ::close(fd);
    }
}

QByteArray LoopbackHttpServer::readRequestHead(int fd)
{
    QByteArray head;
    QElapsedTimer clock;
    clock.start();
    // The blank line can arrive split over two reads, so the whole head is searched each time, not
    // just the newest bytes.
    while (!head.contains("\r\n\r\n") && head.size() < kMaxHead) {
        const int left = kReadLimitMs - static_cast<int>(clock.elapsed());
        if (left <= 0 || !waitFor(fd, left))
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buffer, n);
    }
    const std::lock_guard lock(m_mutex);
    // Stored before handle() sends anything, so a client that has its reply can already find its
    // request in requests().
    m_requests.append(head);
    return head;
}

void LoopbackHttpServer::handle(int fd, const Reply &reply)
{
    if (reply.behaviour != Behaviour::CloseAtOnce)
        readRequestHead(fd);
    // The delay follows the read, so an answered client spends it connected, with its request
    // already sent.
    if (reply.delayMs > 0 && !waitFor(-1, reply.delayMs))
        return;

    switch (reply.behaviour) {
    case Behaviour::CloseAtOnce:
    case Behaviour::CloseWithoutReply:
        return;
    case Behaviour::NeverReply: {
        // Hold until the client closes (a read of 0) or gives up.
        QElapsedTimer clock;
        clock.start();
        char buffer[4096];
        for (;;) {
            const int left = kHoldLimitMs - static_cast<int>(clock.elapsed());
            if (left <= 0 || !waitFor(fd, left))
                return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR))
                return;
        }
    }
    case Behaviour::Answer:
        break;
    }

    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // Taken from the body itself: "missing" gives 7.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    sendAll(fd, out);
}
