#pragma once

#include "core/MaskedSecret.h"
#include "platform/ProgramStarter.h"
#include "takeover/ClientOutcome.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class Timer;
class TimerFactory;
class Waiter;

// One remote desktop session for as long as the workstation window is open.
// The client's own reconnect does not hold (its sound channel fails on every
// reconnect), so a session lost by the line is got back by starting the
// client again: same arguments, same login. The password is kept masked for
// that and wiped by end().
//
// What happens next is decided from our own facts: whether the tunnel's SSH
// session stayed the same one, when the line last answered, what a fresh
// probe of the workstation sees, and how many logins went out that did not
// become a session. The client's exit code and lines give the words, and may
// stop the trying sooner, never make it go on.
//
//   ClientSession session({starter, clock, timers, note, finished, ...});
//   session.start(program, arguments, password);   // done: it runs
//   ...
//   session.end();   // the workstation window closed
class ClientSession {
public:
    // What the tunnel knows (see Tunnel::SessionNumber, LineAnsweredMsAgo and
    // ConnectionsCarried): each connection it carried for a client is a login sent.
    struct LineFacts {
        quint64 session = 0;
        qint64 answeredMsAgo = 0;
        quint64 connections = 0;
    };
    // What a fresh read of the workstation's certificate through the tunnel saw.
    enum class Probe {
        Answered, // the pinned certificate: the workstation is there
        NoAnswer, // nothing answered behind the tunnel (the line, or the workstation away)
        OtherCertificate, // another certificate than the pinned one
        NoNla, // it no longer offers NLA
    };
    // How the session came to its end, no restart following.
    struct End {
        ClientOutcome outcome; // the words
        bool crashed = false;
        // A session held: the workstation took the login.
        bool held = false;
        // Logins went out that did not become a session (the bound, or a
        // refusal the workstation named while it answers): nothing more is
        // sent until the user gives the login again.
        bool loginNotTaken = false;
    };

    struct Services {
        ProgramStarter &starter;
        Waiter &clock;
        TimerFactory &timers;
        // A line for the debug log.
        std::function<void(const QString &)> note;
        // The session came to its end; the flow says what the user must hear.
        std::function<void(const End &)> finished;
        // The tunnel's facts, asked at each start and end of a client.
        std::function<LineFacts()> line;
        // How many more connections the tunnel may carry (-1: any number).
        std::function<void(int count)> allowConnections;
        // Reads the workstation's certificate through the tunnel; answers later, on this thread.
        std::function<void(std::function<void(Probe)>)> probe;
        // True once a lost session stayed away kAwayMs, and again at each
        // restart after; false when it is back, given up or ended.
        std::function<void(bool away)> away = {};
        // Whether the session was lost after the line had been silent for
        // long: then the user is told at once.
        std::function<bool()> lineGone = {};
    };

    // Restarts in one recovery: their pauses add up to about five minutes,
    // plus the time each try takes (a sleeping laptop's time does not count).
    static constexpr int kMaxRestarts = 60;
    // Logins sent in a row that did not become a session, counted as the
    // tunnel's connections: the installed client tries a refused login a
    // second time by itself. A wrong password must never come near a
    // school's lock-out limit (often 5).
    static constexpr int kMaxLogins = 2;
    // A refused login ends the client within seconds on a line that answers
    // (measured here: well under 2 s through the tunnel); a client whose line
    // answered this long after its start had its login taken.
    static constexpr int kLoginAnsweredMs = 10000;
    // When a running client is first checked for that, and how often again
    // while the line has not answered late enough. A quiet session sends a
    // keepalive every 10 s, so a working line shows an answer well within 20 s.
    static constexpr int kHeldMs = 30000;
    static constexpr int kHeldRecheckMs = 10000;
    // A lost session away this long is told in the window: well within a
    // minute, and longer than a restart takes when the line is back.
    static constexpr int kAwayMs = 40000;
    // A restarted client whose session ran this long before it was lost had
    // its desktop back: the next restart comes quickly again.
    static constexpr int kBackMs = 5000;

    explicit ClientSession(Services services);
    ~ClientSession();
    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    // Starts the client; done when it runs, otherwise why not (then nothing
    // is kept). The workstation was just seen to answer with its pinned
    // certificate; with probeFirst it is asked again before the login goes out.
    Done start(const QString &program, const QStringList &arguments, const MaskedSecret &password,
        bool probeFirst = false);
    // No more restarts; the password is wiped. A running client goes on.
    void end();

    bool recovering() const { return m_restarts > 0; }
    int restarts() const { return m_restarts; }
    // Milliseconds before the restart after `restart` earlier ones in this recovery.
    static int pauseBeforeRestart(int restart);

private:
    Done launch();
    void ended(quint64 generation, const ProgramStarter::Ending &ending);
    // Whether the client that ends now had its session: the line answered
    // long enough after its start, within the SSH session it started on.
    bool heldByNow(qint64 ranMs) const;
    void checkHeld();
    // The workstation took the login: the count starts anew.
    void sessionHeld();
    void scheduleRestart(bool newRecovery);
    void restart();
    // The workstation asked again before a login goes out.
    void probeThen(std::function<void(Probe)> next);
    // After a client that got no session on a line that held: refused, or gone?
    void afterNoSession(const ClientOutcome &outcome);
    void finish(const End &end);
    // Ends with the words of this kind; no session held, nothing to ask.
    void finishWith(ClientOutcome::Kind kind);
    void stop(bool tell = true);
    // A restarted client held: the recovery is over, its counts start anew.
    void backAgain();
    // A desktop was back: the pauses and the wait for the notice start anew.
    void desktopWasBack();
    void setAway(bool away);

    Services m_s;
    std::unique_ptr<Timer> m_timer;
    // From a loss to telling the user.
    std::unique_ptr<Timer> m_awayTimer;
    // From a start to calling the session held.
    std::unique_ptr<Timer> m_heldTimer;
    QString m_program;
    QStringList m_arguments;
    MaskedSecret m_password;
    // Ends of clients and answers of probes of an earlier start() are only noted.
    quint64 m_generation = 0;
    int m_restarts = 0;
    // Where in the pauses the next restart is.
    int m_pauseStep = 0;
    int m_logins = 0;
    LineFacts m_startLine;
    qint64 m_startedAt = 0;
    bool m_held = false;
    bool m_active = false;
    bool m_clientRuns = false;
    bool m_away = false;
    ClientOutcome m_lastOutcome;
};
