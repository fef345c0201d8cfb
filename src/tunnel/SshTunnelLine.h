#pragma once

#include <chrono>
#include <optional>

class SshTunnelStatus;

// What the tunnel's I/O thread knows of its session's line: when the school
// last answered, read from the kernel every 2 s while an answer is awaited,
// and whether the session's own address is still on this machine, looked at
// when the kernel tells of an address or link change (netlink; where that
// cannot be used, on the same 2 s clock). A session with everything
// answered is not woken for either.
class SshTunnelLine {
public:
    using Clock = std::chrono::steady_clock;

    SshTunnelLine();
    ~SshTunnelLine();
    SshTunnelLine(const SshTunnelLine &) = delete;
    SshTunnelLine &operator=(const SshTunnelLine &) = delete;

    // The socket to poll for address changes while a session is open; -1 when there is none.
    int watchFd() const { return m_watchFd; }
    // The watch reported: the address is looked at next.
    void watchReported();
    // A session logged in: its login awaits an answer, its address is looked at once.
    void sessionStarted();
    // Something went out: its answer is looked for on time.
    void sent() { m_awaited = true; }
    // Looks at what is due for the session's socket, reporting the answer
    // to status; false when the socket's address is gone from this machine.
    bool look(int sessionFd, SshTunnelStatus &status, Clock::time_point now);
    // When the loop must wake for a look, if it must.
    std::optional<Clock::time_point> nextLook() const;
    // Whether the session's data was left unanswered long enough, as of the
    // last look, that the line itself was gone; forgotten once asked.
    bool takeWentSilent();

private:
    int m_watchFd;
    bool m_addressChanged = false;
    bool m_awaited = false;
    Clock::time_point m_nextLook;
    // How long the server has left our data unanswered, as of the last look.
    unsigned m_unansweredMs = 0;
};
