#pragma once

#include <chrono>
#include <optional>

class SshTunnelStatus;

// What the tunnel's I/O thread knows of its session's line: when the school
// last answered (its data coming in, or the kernel's word that it took ours,
// read at most every 2 s on a turn the loop makes anyway), and whether the
// session's own address is still on this machine, looked at when the kernel
// tells of an address or link change (netlink; where that cannot be used, on
// a 2 s clock of its own). The line wakes nothing where netlink works: a quiet
// session's keepalive is the turn that reads an unanswered line.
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
    // A session logged in: its address is looked at once.
    void sessionStarted();
    // The session's data came in: the school answered now.
    void answered(SshTunnelStatus &status, Clock::time_point now);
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
    Clock::time_point m_nextLook;
    // When an answer was last handed to the status: at most a few times a second.
    Clock::time_point m_answerTold;
    // How long the server has left our data unanswered, as of the last look.
    unsigned m_unansweredMs = 0;
};
