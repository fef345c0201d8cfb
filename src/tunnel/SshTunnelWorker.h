#pragma once

#include "tunnel/SshTunnelLine.h"
#include "tunnel/SshTunnelLogin.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

class SshTunnelStatus;

// The body of one tunnel's I/O thread: one poll loop over the listener, the
// SSH socket and every accepted connection. The libssh session is touched
// from this thread only; other threads just ask it to stop and wait.
class SshTunnelWorker {
public:
    // Takes ownership of listenFd, a non-blocking listening socket.
    SshTunnelWorker(
        SshTunnelSettings settings, int listenFd, std::shared_ptr<SshTunnelStatus> status);
    ~SshTunnelWorker();

    SshTunnelWorker(const SshTunnelWorker &) = delete;
    SshTunnelWorker &operator=(const SshTunnelWorker &) = delete;

    void run();

    // Any thread.
    void requestStop();
    bool waitStopped(int limitMs);
    bool waitFinished(int limitMs);
    bool listening() const { return m_listening.load(); }

private:
    using Clock = std::chrono::steady_clock;

    struct ChannelFree {
        void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
    };
    struct EventFree {
        void operator()(ssh_event event) const { ssh_event_free(event); }
    };
    using EventPtr = std::unique_ptr<ssh_event_struct, EventFree>;
    using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

    // The pump's buffer, mapped while connections are open and handed back
    // to the system when the last one ends: an idle tunnel holds none of it.
    class ScratchBuffer {
    public:
        ScratchBuffer() = default;
        ~ScratchBuffer() { release(); }
        ScratchBuffer(const ScratchBuffer &) = delete;
        ScratchBuffer &operator=(const ScratchBuffer &) = delete;

        bool ensure(size_t size);
        void release();
        char *data() const { return m_data; }
        size_t size() const { return m_size; }

    private:
        char *m_data = nullptr;
        size_t m_size = 0;
    };

    enum class ConnState { Waiting, Opening, Open };
    struct Connection {
        explicit Connection(int socket, int port)
            : fd(socket)
            , peerPort(port)
        {
        }
        ~Connection();
        Connection(const Connection &) = delete;
        Connection &operator=(const Connection &) = delete;

        int fd;
        int peerPort;
        ConnState state = ConnState::Waiting;
        ChannelPtr channel;
        std::vector<char> up; // from the client, not yet taken by the channel
        size_t upOffset = 0;
        std::vector<char> down; // from the channel, not yet taken by the client
        size_t downOffset = 0;
        bool clientEof = false;
        bool eofSent = false;
        bool channelEof = false;
        bool clientWriteShut = false;
        bool done = false;
        bool hasData = false; // libssh buffered data, an end or a close for us
        bool hungUp = false; // the client's socket has nothing more to report
        Clock::time_point openDeadline;
        short revents = 0;
        short registered = -1; // the events its socket is polled for in the session's event
        short ready = 0; // what that poll reported
        bool *inputSeen = nullptr; // the worker's: the school's data came in
        ssh_channel_callbacks_struct callbacks {};
    };

    // What one wait reported.
    struct Turn {
        bool failed = false; // the loop's own poll could not be made
        bool woken = false;
        bool listenReadable = false;
        bool watchReported = false;
        bool sshReadable = false; // input, an end or an error on the session's socket
        bool sshWritable = false;
        bool sshPolled = false; // the wait asked for the session's input
        bool processed = false; // libssh already took the session's input into the channels
        bool answered = false; // the school's data came in
    };

    void acceptAll();
    bool peerAllowed(int fd, const sockaddr_in &peer);
    void startLogin();
    void loginStepped(SshTunnelLogin::Result result);
    void loginDone();
    void sessionLost(const QString &why = {});
    void closeAll();
    void endSession();
    void processSession();
    void dropConnections();

    Turn wait(bool listenActive);
    Turn waitPlain(bool listenActive);
    Turn waitWithSession(bool listenActive);
    static short clientEvents(const Connection &c);
    static int fdReady(socket_t fd, int revents, void *slot);
    bool registerFd(int fd, short events, short &registered, short &slot);
    void syncRegistrations(bool listenActive);
    void unregister(Connection &c);
    void forgetRegistrations();

    void openChannels();
    void watchChannel(Connection &c);
    void pumpClientsUp();
    void writeUp(Connection &c);
    struct Moved {
        size_t bytes = 0;
        bool streaming = false; // whole packets of a bulk stream came
    };
    Moved readDown(Connection &c);
    void flushDown(Connection &c);
    void pumpDown(const Turn &turn);
    bool sessionInputQueued() const;
    bool channelDataPending() const;
    void finishConnection(Connection &c);
    void channelFailed(Connection &c, const QString &what);
    // A read or write on the channel failed: a failure while the session
    // lives, only the end of this connection once the session is gone.
    void channelBroken(Connection &c);
    void reap();
    void keepalive();

    bool sshInputWanted() const;
    int pollTimeoutMs() const;
    void noteClientEvents(Connection &c);
    QString serverText() const;
    QString sshError() const;
    QString targetText() const;

    SshTunnelSettings m_settings;
    std::shared_ptr<SshTunnelStatus> m_statusOwner;
    SshTunnelStatus &m_status;
    int m_listenFd;
    int m_wakeFd;

    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_listening { true };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    bool m_finished = false;

    // While a login runs; then the session it made, logged in.
    std::unique_ptr<SshTunnelLogin> m_login;
    SshSessionPtr m_session;
    // Holds the session's socket once logged in, and the worker's other
    // sockets while it is the wait (SshTunnelWorkerWait.cpp); polling it with
    // a zero wait makes libssh process its socket without touching channel data.
    EventPtr m_event;
    // The server refused the password: no more tries until a new start.
    bool m_refused = false;
    Clock::time_point m_lastActivity;
    // When the line last answered, and whether the session's address is still ours.
    SshTunnelLine m_line;
    Clock::time_point m_listenPausedUntil;

    std::vector<std::unique_ptr<Connection>> m_connections;
    ScratchBuffer m_scratch;
    std::vector<pollfd> m_fds;
    // The worker's own sockets in the session's event, as for a connection.
    short m_wakeRegistered = -1;
    short m_wakeReady = 0;
    short m_listenRegistered = -1;
    short m_listenReady = 0;
    short m_watchRegistered = -1;
    short m_watchReady = 0;
    bool m_inputSeen = false;
    // The next turn waits by itself (after a failed wait with the session).
    bool m_waitPlainOnce = false;
};
