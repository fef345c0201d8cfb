// The client started again after its session was lost, on a fake clock.

#include "takeover/ClientSession.h"

#include "common/FakeTimers.h"
#include "common/TestSupport.h"
#include "takeover/ClientOutcome.h"

#include <gtest/gtest.h>

namespace {

using Kind = ClientOutcome::Kind;

QStringList lastError(const char *function, const char *name)
{
    return { QStringLiteral("[10:00:00:000] [100:101] [ERROR][com.freerdp.core] - %1:"
                            "freerdp_set_last_error_ex %2 [0x0002000D]")
                 .arg(QString::fromUtf8(function), QString::fromUtf8(name)) };
}

// What the installed client says when its session breaks off under it.
const ProgramStarter::Ending kLost { 131, false,
    lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED") };
// A restart while the tunnel is not back: nothing answers behind the local port.
const ProgramStarter::Ending kNotBack { 147, false,
    lastError("freerdp_tcp_connect", "ERRCONNECT_CONNECT_TRANSPORT_FAILED") };
// The tunnel took the restarted client's connection and closed it: no workstation behind yet.
const ProgramStarter::Ending kHungUp { 147, false,
    lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED") };
// The workstation showed its certificate, then hung up on the login.
const ProgramStarter::Ending kLoginHungUp { 147, false,
    QStringList {
        QStringLiteral("[10:00:00:000] [100:101] [WARN][com.freerdp.crypto] - CN = pc-aan") }
        + lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED") };
const ProgramStarter::Ending kClosedByUser { 0, false, {} };

class RecordingStarter final : public ProgramStarter {
public:
    QString findProgram(const QString &name) override { return name; }
    QString start(const QString &, const QStringList &, const QByteArray &, ExitHandler) override
    {
        return QStringLiteral("not used");
    }
    QString startReadingErrors(const QString &program, const QStringList &arguments,
        const QByteArray &input, EndHandler onEnd) override
    {
        if (!failure.isEmpty())
            return failure;
        programs.append(program);
        argumentLists.append(arguments);
        inputs.append(input);
        ends.push_back(std::move(onEnd));
        return {};
    }
    // Ends the latest client.
    void end(const Ending &ending) { ends.back()(ending); }

    QString failure;
    QStringList programs;
    QList<QStringList> argumentLists;
    QList<QByteArray> inputs;
    std::vector<EndHandler> ends;
};

struct Rig {
    FakeWaiter clock;
    FakeTimers timers { clock };
    RecordingStarter starter;
    QStringList notes;
    std::vector<ClientOutcome> failures;
    // Whether the desktop is told away, each time, and as it stood at the box.
    QList<bool> told;
    QList<bool> toldBeforeFailure;
    bool lineGone = false;
    ClientSession session { { starter, clock, timers,
        [this](const QString &note) { notes.append(note); },
        [this](const ClientOutcome &outcome) {
            failures.push_back(outcome);
            toldBeforeFailure = told;
        },
        {}, [this](bool away) { told.append(away); }, [this] { return lineGone; } } };
    const QStringList arguments { QStringLiteral("/w:800"), QStringLiteral("/h:600"),
        QStringLiteral("/u:juf.anna") };

    void start()
    {
        ASSERT_TRUE(session.start(QStringLiteral("xfreerdp"), arguments, pw()).isEmpty());
    }
    static QString pw() { return QStringLiteral("Geh3im!"); }
    int starts() const { return static_cast<int>(starter.ends.size()); }
};

} // namespace

TEST(ClientSession, ALostSessionStartsTheSameClientAgainWithoutABox)
{
    Rig rig;
    rig.start();
    rig.timers.advanceBy(60000);
    rig.starter.end(kLost);
    EXPECT_EQ(rig.starts(), 1) << "not at once: the tunnel needs a moment";
    EXPECT_TRUE(rig.session.recovering());
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
    ASSERT_EQ(rig.starts(), 2);
    EXPECT_EQ(rig.starter.programs[1], QStringLiteral("xfreerdp"));
    EXPECT_EQ(rig.starter.argumentLists[1], rig.arguments);
    EXPECT_EQ(rig.starter.inputs[1], QByteArray("Geh3im!\n"));
    // The user closes the desktop that came back: that is the end, quietly.
    rig.starter.end(kClosedByUser);
    rig.timers.advanceBy(600000);
    EXPECT_EQ(rig.starts(), 2);
    EXPECT_TRUE(rig.failures.empty());
    EXPECT_FALSE(rig.session.recovering());
    for (const QString &note : rig.notes)
        EXPECT_FALSE(note.contains(Rig::pw()));
}

TEST(ClientSession, RestartsWhileTheLineIsDownAreBoundedAndThenNamed)
{
    Rig rig;
    rig.start();
    rig.starter.end(kLost);
    qint64 pauses = 0;
    for (int restart = 0; restart < ClientSession::kMaxRestarts; ++restart) {
        const qint64 before = rig.timers.now();
        ASSERT_TRUE(rig.timers.runUntil([&] { return rig.starts() == restart + 2; }, 60000))
            << restart;
        EXPECT_EQ(rig.timers.now() - before, ClientSession::pauseBeforeRestart(restart));
        pauses += rig.timers.now() - before;
        rig.starter.end(restart % 2 ? kNotBack : kHungUp);
    }
    // Minutes of trying, not seconds and not forever.
    EXPECT_GE(pauses, 4 * 60000);
    EXPECT_LE(pauses, 6 * 60000);
    EXPECT_FALSE(rig.timers.runUntil(
        [&] { return rig.starts() > ClientSession::kMaxRestarts + 1; }, 3600000));
    ASSERT_EQ(rig.failures.size(), 1u);
    EXPECT_EQ(rig.failures[0].kind, Kind::NotReachable);
}

TEST(ClientSession, ANamedVerdictDuringARestartStopsAtOnce)
{
    struct Row {
        ProgramStarter::Ending ending;
        Kind kind;
    };
    const Row rows[] = {
        { { 147, false, lastError("nla_recv_pdu", "ERRCONNECT_LOGON_FAILURE") },
            Kind::LoginRefused },
        { { 147, false, lastError("nla_recv_pdu", "ERRCONNECT_PASSWORD_EXPIRED") },
            Kind::AccountBlocked },
        { { 143, false, lastError("tls_connect", "ERRCONNECT_TLS_CONNECT_FAILED") },
            Kind::Certificate },
        { kClosedByUser, Kind::Ended },
        { { 131, true, {} }, Kind::Ended },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.start();
        rig.starter.end(kLost);
        rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
        ASSERT_EQ(rig.starts(), 2);
        rig.starter.end(row.ending);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 2) << row.ending.exitCode;
        if (row.kind == Kind::Ended) {
            EXPECT_TRUE(rig.failures.empty()) << row.ending.exitCode;
        } else {
            ASSERT_EQ(rig.failures.size(), 1u) << row.ending.exitCode;
            EXPECT_EQ(rig.failures[0].kind, row.kind);
        }
    }
}

TEST(ClientSession, HangUpsOnTheLoginAreTriedAgainOnlyTwice)
{
    Rig rig;
    rig.start();
    rig.starter.end(kLost);
    for (int restart = 0; restart <= ClientSession::kMaxHangUps; ++restart) {
        ASSERT_TRUE(rig.timers.runUntil([&] { return rig.starts() == restart + 2; }, 60000));
        rig.starter.end(kLoginHungUp);
    }
    rig.timers.advanceBy(600000);
    EXPECT_EQ(rig.starts(), ClientSession::kMaxHangUps + 2);
    ASSERT_EQ(rig.failures.size(), 1u);
    EXPECT_EQ(rig.failures[0].kind, Kind::LoginRefused);
}

TEST(ClientSession, AFirstClientThatFailsIsNamedAndNotStartedAgain)
{
    // Before any session (a wrong password hangs up, nothing behind the tunnel) the user hears it.
    for (const ProgramStarter::Ending &ending : { kHungUp, kNotBack }) {
        Rig rig;
        rig.start();
        rig.starter.end(ending);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 1);
        EXPECT_EQ(rig.failures.size(), 1u);
    }
}

TEST(ClientSession, ASessionThatHeldStartsANewCountAndOneThatDidNotGoesOn)
{
    Rig rig;
    rig.start();
    rig.starter.end(kLost);
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
    rig.starter.end(kNotBack);
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(1));
    ASSERT_EQ(rig.starts(), 3);
    EXPECT_EQ(rig.session.restarts(), 2);

    // Back for a few seconds only, then lost again: the same recovery goes
    // on (its count towards giving up), but the desktop was back, so the
    // next restart comes as quickly as the first.
    rig.timers.advanceBy(ClientSession::kHeldMs - 1000);
    rig.starter.end(kLost);
    EXPECT_EQ(rig.session.restarts(), 3);
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
    ASSERT_EQ(rig.starts(), 4);
    // A session lost within moments of its start does not count as back.
    rig.timers.advanceBy(ClientSession::kBackMs - 1000);
    rig.starter.end(kLost);
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(1) - 1);
    EXPECT_EQ(rig.starts(), 4) << "the pauses go on growing";
    rig.timers.advanceBy(1);
    ASSERT_EQ(rig.starts(), 5);

    // Held this time: the next loss is a new, quick recovery.
    rig.timers.advanceBy(ClientSession::kHeldMs);
    rig.starter.end(kLost);
    EXPECT_EQ(rig.session.restarts(), 1);
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
    EXPECT_EQ(rig.starts(), 6);
}

TEST(ClientSession, EndStopsRestartsAndALateEndOfAnOldClientStartsNothing)
{
    {
        Rig rig;
        rig.start();
        rig.starter.end(kLost);
        rig.session.end();
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 1);
        EXPECT_FALSE(rig.session.recovering());
    }
    {
        // The window closed while the client ran; its session is lost later.
        Rig rig;
        rig.start();
        rig.session.end();
        rig.starter.end(kLost);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 1);
        EXPECT_TRUE(rig.failures.empty());
    }
    {
        // A second takeover: the first client's end is only noted.
        Rig rig;
        rig.start();
        rig.start();
        rig.starter.ends[0](kLost);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 2);
        EXPECT_EQ(rig.notes.size(), 1);
    }
}

TEST(ClientSession, AClientThatCannotBeStartedAgainIsNamedOnce)
{
    Rig rig;
    rig.start();
    rig.starter.end(kLost);
    rig.starter.failure = QStringLiteral("Permission denied");
    rig.timers.advanceBy(600000);
    ASSERT_EQ(rig.failures.size(), 1u);
    EXPECT_EQ(rig.failures[0].kind, Kind::Other);
    EXPECT_FALSE(rig.session.recovering());
}

namespace {

// Ends each restarted client as one that found nothing behind the port (the
// line still down) until done() holds; `ended` counts the clients ended.
bool lineStaysDownUntil(Rig &rig, int &ended, const std::function<bool()> &done)
{
    for (int i = 0; i < 1000 && !done(); ++i) {
        if (!rig.timers.runUntil([&] { return rig.starts() > ended || done(); }, 60000))
            return false;
        if (rig.starts() > ended && !done()) {
            rig.starter.end(kNotBack);
            ++ended;
        }
    }
    return done();
}

} // namespace

TEST(ClientSession, ADesktopAwayForLongIsToldWellWithinAMinuteAndTakenBackWhenItHolds)
{
    Rig rig;
    rig.start();
    rig.starter.end(kLost);
    // Restarts that find no tunnel behind the port, as while the line is down.
    int ended = 1;
    ASSERT_TRUE(lineStaysDownUntil(rig, ended, [&] { return !rig.told.isEmpty(); }));
    EXPECT_EQ(rig.told.front(), true);
    EXPECT_GE(rig.timers.now(), ClientSession::kAwayMs);
    EXPECT_LE(rig.timers.now(), 60000);
    EXPECT_TRUE(rig.failures.empty()) << "a notice, not a box";
    if (rig.starts() > ended) {
        rig.starter.end(kNotBack);
        ++ended;
    }

    // Each later restart tells it again (what is away may have changed).
    const qsizetype toldSoFar = rig.told.size();
    ASSERT_TRUE(rig.timers.runUntil([&] { return rig.told.size() > toldSoFar; }, 10000));
    ASSERT_EQ(rig.starts(), ended + 1);
    EXPECT_EQ(rig.told.back(), true);

    // That client keeps running: the desktop is back once it held.
    rig.timers.advanceBy(ClientSession::kHeldMs - 1000);
    EXPECT_EQ(rig.told.back(), true);
    rig.timers.advanceBy(1000);
    EXPECT_EQ(rig.told.back(), false);
    EXPECT_FALSE(rig.session.recovering()) << "a later loss is a new, quick recovery";
    EXPECT_TRUE(rig.failures.empty());
}

TEST(ClientSession, ASessionLostToASilentLineIsToldAtOnce)
{
    Rig rig;
    rig.start();
    rig.timers.advanceBy(60000);
    // The tunnel heard nothing for long before its session ended.
    rig.lineGone = true;
    rig.starter.end(kLost);
    EXPECT_EQ(rig.told, QList<bool> { true });
    EXPECT_EQ(rig.starts(), 1) << "told before the first restart";
    EXPECT_TRUE(rig.failures.empty());
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
    EXPECT_EQ(rig.starts(), 2) << "and still trying";
}

TEST(ClientSession, FaultAfterFaultWithTheDesktopBackBetweenTellsNothing)
{
    Rig rig;
    rig.start();
    // Every 15 s the session is lost and back after one restart, for minutes.
    for (int fault = 0; fault < 12; ++fault) {
        rig.starter.end(kLost);
        rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
        ASSERT_EQ(rig.starts(), fault + 2) << "each fault restarts quickly";
        rig.timers.advanceBy(15000 - ClientSession::pauseBeforeRestart(0));
    }
    EXPECT_TRUE(rig.told.isEmpty()) << "the desktop was back each time";
    EXPECT_TRUE(rig.failures.empty());

    // Once one stays away, it is told as for any other loss.
    rig.starter.end(kLost);
    int ended = rig.starts();
    ASSERT_TRUE(lineStaysDownUntil(rig, ended, [&] { return !rig.told.isEmpty(); }));
    EXPECT_EQ(rig.told, QList<bool> { true });
}

TEST(ClientSession, AQuickRecoveryTellsNothingAndGivingUpTakesTheNoticeAwayBeforeTheBox)
{
    {
        Rig rig;
        rig.start();
        rig.starter.end(kLost);
        rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
        ASSERT_EQ(rig.starts(), 2);
        rig.timers.advanceBy(ClientSession::kHeldMs + ClientSession::kAwayMs);
        EXPECT_TRUE(rig.told.isEmpty());
    }
    {
        Rig rig;
        rig.start();
        rig.starter.end(kLost);
        int ended = 1;
        ASSERT_TRUE(lineStaysDownUntil(rig, ended, [&] { return !rig.failures.empty(); }));
        ASSERT_EQ(rig.failures.size(), 1u);
        ASSERT_FALSE(rig.toldBeforeFailure.isEmpty());
        EXPECT_EQ(rig.toldBeforeFailure.front(), true);
        EXPECT_EQ(rig.toldBeforeFailure.back(), false) << "no notice left beside the box";
    }
    {
        // The window closes while the notice shows: it goes, and a gone
        // session tells nothing more.
        Rig rig;
        rig.start();
        rig.starter.end(kLost);
        int ended = 1;
        ASSERT_TRUE(lineStaysDownUntil(rig, ended, [&] { return !rig.told.isEmpty(); }));
        ASSERT_EQ(rig.told, QList<bool> { true });
        rig.session.end();
        EXPECT_EQ(rig.told, (QList<bool> { true, false }));
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.told.size(), 2);
    }
}
