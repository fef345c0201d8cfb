#pragma once

#include "core/MaskedSecret.h"
#include "platform/ProgramStarter.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct ClientOutcome;
class Timer;
class TimerFactory;
class Waiter;

// One remote desktop session for as long as the workstation window is open.
// The client's own reconnect does not hold (its sound channel fails on every
// reconnect), so a session lost by the line is got back by starting the
// client again: same arguments, same login. The password is kept masked for
// that and wiped by end().
//
//   ClientSession session({starter, clock, timers, note, failed});
//   session.start(program, arguments, password);   // empty: it runs
//   ...
//   session.end();   // the workstation window closed
class ClientSession {
public:
    struct Services {
        ProgramStarter &starter;
        Waiter &clock;
        TimerFactory &timers;
        // A line for the debug log.
        std::function<void(const QString &)> note;
        // The session ended in a way the user must hear about.
        std::function<void(const ClientOutcome &)> failed;
        // The session came to its end, no restart following; before failed.
        std::function<void(const ClientOutcome &, bool crashed)> finished = {};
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
    // A client that ran this long got its session back: a later loss starts a
    // new count.
    static constexpr int kHeldMs = 30000;
    // Hang-ups during the login tried again in one recovery (a changed
    // password must not lock the account).
    static constexpr int kMaxHangUps = 2;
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

    // Starts the client; empty when it runs, otherwise why not (then nothing is kept).
    QString start(const QString &program, const QStringList &arguments, const QString &password);
    // No more restarts; the password is wiped. A running client goes on.
    void end();

    bool recovering() const { return m_restarts > 0; }
    int restarts() const { return m_restarts; }
    // Milliseconds before the restart after `restart` earlier ones in this recovery.
    static int pauseBeforeRestart(int restart);

private:
    QString launch();
    void ended(quint64 generation, const ProgramStarter::Ending &ending);
    void restart();
    void stop(bool tell = true);
    // A restarted client held: the recovery is over, its counts start anew.
    void backAgain();
    // A desktop was back: the pauses and the wait for the notice start anew.
    void desktopWasBack();
    void setAway(bool away);

    Services m_s;
    std::unique_ptr<Timer> m_timer;
    // From a loss to telling the user; from a restart to calling it held.
    std::unique_ptr<Timer> m_awayTimer;
    std::unique_ptr<Timer> m_heldTimer;
    QString m_program;
    QStringList m_arguments;
    MaskedSecret m_password;
    // Ends of clients of an earlier start() are only noted.
    quint64 m_generation = 0;
    int m_restarts = 0;
    // Where in the pauses the next restart is.
    int m_pauseStep = 0;
    int m_hangUps = 0;
    qint64 m_startedAt = 0;
    bool m_active = false;
    bool m_clientRuns = false;
    bool m_away = false;
};
