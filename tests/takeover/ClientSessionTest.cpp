// The client started again after its session was lost, on a fake clock, fed
// the installed client's real output; what happens next comes from the
// tunnel's facts and the probe, not from that output.

#include "takeover/ClientSession.h"

#include "common/FakeTimers.h"
#include "common/TestSupport.h"
#include "takeover/ClientOutcome.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>

namespace {

using Kind = ClientOutcome::Kind;
using Probe = ClientSession::Probe;

// Standard error of xfreerdp 2.11 as captured through a tunnel with the certificate pinned.
ProgramStarter::Ending captured(const char *name, int exitCode, bool crashed = false)
{
    QFile file(QStringLiteral(KOVRA_TEST_DATA_DIR "/rdp_client/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return { exitCode, crashed,
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts) };
}

const ProgramStarter::Ending kLineDropped = captured("line-dropped-131.stderr", 131);
// The same drop with the user's WLOG_APPENDER=FILE: nothing on standard error.
const ProgramStarter::Ending kLineDroppedSilently
    = captured("line-dropped-wlog-file-131.stderr", 131);
const ProgramStarter::Ending kServerStopped = captured("server-stopped-131.stderr", 131);
const ProgramStarter::Ending kWrongPassword = captured("wrong-password-pinned-147.stderr", 147);
const ProgramStarter::Ending kNothingBehind = captured("gone-before-login-147.stderr", 147);
const ProgramStarter::Ending kClosedByUser = captured("close-box-0.stderr", 0);
const ProgramStarter::Ending kKilled = captured("sigterm-signal15.stderr", 15, true);
const ProgramStarter::Ending kOtherCertificate
    = captured("certificate-changed-pinned-143.stderr", 143);
const ProgramStarter::Ending kNoNla = captured("no-nla-tls-133.stderr", 133);
// A wrong password with the client's errors going elsewhere: only the code.
const ProgramStarter::Ending kWrongPasswordSilently { 147, false, {} };

class RecordingStarter final : public ProgramStarter {
public:
    QString findProgram(const QString &name) override { return name; }
    Done start(const QString &, const QStringList &, const QByteArray &, ExitHandler) override
    {
        return Problem { ProblemKind::Failed, QStringLiteral("not used") };
    }
    Done startReadingErrors(const QString &program, const QStringList &arguments,
        const QByteArray &input, EndHandler onEnd) override
    {
        if (!failure.isEmpty())
            return Problem { ProblemKind::Failed, failure };
        if (onStart)
            onStart();
        programs.append(program);
        argumentLists.append(arguments);
        inputs.append(input);
        ends.push_back(std::move(onEnd));
        return {};
    }
    // Ends the latest client.
    void end(const Ending &ending) { ends.back()(ending); }

    QString failure;
    std::function<void()> onStart;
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
    std::vector<ClientSession::End> ends;
    // Whether the desktop is told away, each time, and as it stood at the end.
    QList<bool> told;
    QList<bool> toldAtTheEnd;
    bool lineGone = false;
    // The tunnel: its SSH session (0 while none is up) and when the line last answered.
    ClientSession::LineFacts line { 1, 0, 0 };
    quint64 sessionsSoFar = 1;
    // The tunnel's allowance as the session sets it, and the connections each
    // client makes: the installed client tries a refused login twice.
    int allowed = -1;
    int connectionsPerClient = 1;
    // What a probe sees; by default the workstation answers while the line is up.
    std::function<Probe()> probeSees
        = [this] { return line.session != 0 ? Probe::Answered : Probe::NoAnswer; };
    int probes = 0;
    ClientSession session { { starter, clock, timers,
        [this](const QString &note) { notes.append(note); },
        [this](const ClientSession::End &end) {
            ends.push_back(end);
            toldAtTheEnd = told;
        },
        [this] { return line; }, [this](int count) { allowed = count; },
        [this](std::function<void(Probe)> answer) {
            ++probes;
            answer(probeSees());
        },
        [this](bool away) { told.append(away); }, [this] { return lineGone; } } };
    const QStringList arguments { QStringLiteral("/w:800"), QStringLiteral("/h:600"),
        QStringLiteral("/u:juf.anna") };

    Rig()
    {
        // A client's connections go through only as far as the tunnel allows.
        starter.onStart = [this] {
            for (int i = 0; i < connectionsPerClient && allowed != 0; ++i) {
                ++line.connections;
                if (allowed > 0)
                    --allowed;
            }
        };
    }

    void start()
    {
        ASSERT_TRUE(session
                        .start(QStringLiteral("xfreerdp"), arguments,
                            MaskedSecret(QStringLiteral("Geh3im!")))
                        .ok());
    }
    int starts() const { return static_cast<int>(starter.ends.size()); }
    // The SSH session goes down; the running client ends as it does then.
    void lineDrops(const ProgramStarter::Ending &ending = kLineDropped)
    {
        line.session = 0;
        starter.end(ending);
    }
    void lineBack() { line.session = ++sessionsSoFar; }
};

} // namespace

TEST(ClientSession, ALostLineStartsTheSameClientAgainOnceAProbeAnswersWithoutABox)
{
    // With or without the client's own error lines: the tunnel's facts decide.
    for (const ProgramStarter::Ending &drop : { kLineDropped, kLineDroppedSilently }) {
        Rig rig;
        rig.start();
        rig.timers.advanceBy(60000);
        rig.lineDrops(drop);
        EXPECT_EQ(rig.starts(), 1) << "not at once: the tunnel needs a moment";
        EXPECT_TRUE(rig.session.recovering());
        // While the line is down, restarts only probe: no login goes out.
        rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0)
            + ClientSession::pauseBeforeRestart(1) + ClientSession::pauseBeforeRestart(2));
        EXPECT_EQ(rig.starts(), 1);
        EXPECT_EQ(rig.probes, 3);
        rig.lineBack();
        ASSERT_TRUE(rig.timers.runUntil([&] { return rig.starts() == 2; }, 10000));
        EXPECT_EQ(rig.starter.programs[1], QStringLiteral("xfreerdp"));
        EXPECT_EQ(rig.starter.argumentLists[1], rig.arguments);
        EXPECT_EQ(rig.starter.inputs[1], QByteArray("Geh3im!\n"));
        // The user closes the desktop that came back: that is the end, quietly.
        rig.timers.advanceBy(40000);
        rig.starter.end(kClosedByUser);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 2);
        ASSERT_EQ(rig.ends.size(), 1u);
        EXPECT_EQ(rig.ends[0].outcome.kind, Kind::Ended);
        EXPECT_TRUE(rig.ends[0].held);
        EXPECT_FALSE(rig.ends[0].loginNotTaken);
        EXPECT_FALSE(rig.session.recovering());
        for (const QString &note : rig.notes)
            EXPECT_FALSE(note.contains(QStringLiteral("Geh3im!")));
    }
}

TEST(ClientSession, TheUsersOwnEndIsSilentAndHeldOnlyWhenTheLineAnsweredLongEnough)
{
    struct Row {
        const char *what;
        ProgramStarter::Ending ending;
        qint64 ranMs;
        qint64 answeredMsAgo;
        bool held;
    };
    const Row rows[] = {
        { "closed after a minute", kClosedByUser, 60000, 2000, true },
        { "killed after a minute", kKilled, 60000, 2000, true },
        // Closed quickly: the workstation may not have judged the login yet.
        { "closed at once", kClosedByUser, 3000, 0, false },
        // A line silent since 5 s after the start: a refusal might not have come back.
        { "line silent since the start", kClosedByUser, 60000, 55000, false },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.line.answeredMsAgo = row.answeredMsAgo;
        rig.start();
        rig.timers.advanceBy(row.ranMs);
        rig.starter.end(row.ending);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 1) << row.what;
        ASSERT_EQ(rig.ends.size(), 1u) << row.what;
        EXPECT_EQ(rig.ends[0].outcome.kind, Kind::Ended) << row.what;
        EXPECT_EQ(rig.ends[0].held, row.held) << row.what;
        EXPECT_FALSE(rig.ends[0].loginNotTaken) << row.what;
        EXPECT_EQ(rig.probes, 0) << row.what;
    }
}

TEST(ClientSession, AChangedPasswordAfterADropSendsAtMostTwoLoginsThenAsks)
{
    // Whatever the client prints about the refusal, and whether it prints at all.
    for (const ProgramStarter::Ending &refused : { kWrongPassword, kWrongPasswordSilently }) {
        Rig rig;
        rig.connectionsPerClient = 2;
        rig.start();
        rig.timers.advanceBy(120000);
        const quint64 before = rig.line.connections;
        rig.lineDrops();
        rig.lineBack();
        for (int i = 0; i < 100 && rig.ends.empty(); ++i) {
            if (!rig.timers.runUntil(
                    [&] { return rig.starts() > 1 + i || !rig.ends.empty(); }, 60000))
                break;
            if (rig.ends.empty()) {
                rig.timers.advanceBy(900);
                rig.starter.end(refused);
            }
        }
        rig.timers.advanceBy(600000);
        EXPECT_GE(rig.starts() - 1, 1);
        EXPECT_LE(rig.line.connections - before, quint64(ClientSession::kMaxLogins))
            << "logins after the drop";
        ASSERT_EQ(rig.ends.size(), 1u);
        EXPECT_TRUE(rig.ends[0].loginNotTaken);
        EXPECT_FALSE(rig.ends[0].held);
    }
}

TEST(ClientSession, NoSequenceOfEndingsDropsAndProbesSendsMoreThanTwoLoginsWithoutASession)
{
    // Many random sequences of what the line, the workstation and the client
    // do: between two sessions that held, at most two logins go out.
    const ProgramStarter::Ending endings[]
        = { kLineDropped, kLineDroppedSilently, kServerStopped, kWrongPassword,
              kWrongPasswordSilently, kNothingBehind, { 131, false, {} }, { 130, false, {} } };
    std::mt19937 random(20261214);
    for (int run = 0; run < 300; ++run) {
        Rig rig;
        rig.probeSees = [&] {
            if (rig.line.session == 0)
                return Probe::NoAnswer;
            return random() % 4 == 0 ? Probe::NoAnswer : Probe::Answered;
        };
        rig.connectionsPerClient = 1 + int(random() % 2);
        rig.start();
        quint64 sinceHeld = 0;
        quint64 most = 0;
        for (int step = 0; step < 40 && rig.ends.empty(); ++step) {
            const int before = rig.starts();
            const quint64 connectionsBefore = rig.line.connections;
            // The client runs a while; the line answers or goes quiet meanwhile.
            const qint64 ranMs = static_cast<qint64>(random() % 20000);
            rig.timers.advanceBy(ranMs);
            rig.line.answeredMsAgo = static_cast<qint64>(random() % 30000);
            // The rule for a session that held: the line answered late enough.
            const bool held = ranMs - rig.line.answeredMsAgo >= ClientSession::kLoginAnsweredMs;
            const bool drops = random() % 2 == 0;
            const ProgramStarter::Ending &ending = endings[random() % std::size(endings)];
            if (drops)
                rig.lineDrops(ending);
            else
                rig.starter.end(ending);
            if (drops && random() % 3 != 0)
                rig.lineBack();
            (void)rig.timers.runUntil(
                [&] { return rig.starts() > before || !rig.ends.empty(); }, 120000);
            if (rig.line.session == 0) {
                rig.lineBack();
                (void)rig.timers.runUntil(
                    [&] { return rig.starts() > before || !rig.ends.empty(); }, 600000);
            }
            // The logins the client of this step sent, and those of the next.
            sinceHeld = held ? 0 : sinceHeld;
            sinceHeld += rig.line.connections - connectionsBefore;
            most = std::max(most, sinceHeld);
        }
        EXPECT_LE(most, quint64(ClientSession::kMaxLogins)) << "run " << run;
    }
}

TEST(ClientSession, AFirstClientWithoutASessionIsJudgedByAFreshProbe)
{
    struct Row {
        const char *what;
        ProgramStarter::Ending ending;
        Probe probe;
        Kind kind;
        bool loginNotTaken;
    };
    const Row rows[] = {
        // The workstation is there and hung up on the login: it is asked again at once.
        { "refused", kWrongPassword, Probe::Answered, Kind::LoginRefused, true },
        // Nothing answers any more: not a refusal, the remembered login stays.
        { "gone after the check", kNothingBehind, Probe::NoAnswer, Kind::NotReachable, false },
        { "refused, then gone", kWrongPassword, Probe::NoAnswer, Kind::NotReachable, false },
        { "another certificate now", kNothingBehind, Probe::OtherCertificate, Kind::Certificate,
            false },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.probeSees = [&] { return row.probe; };
        rig.start();
        rig.timers.advanceBy(900);
        rig.starter.end(row.ending);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.probes, 1) << row.what;
        EXPECT_EQ(rig.starts(), 1) << row.what;
        ASSERT_EQ(rig.ends.size(), 1u) << row.what;
        EXPECT_EQ(rig.ends[0].outcome.kind, row.kind) << row.what;
        EXPECT_EQ(rig.ends[0].loginNotTaken, row.loginNotTaken) << row.what;
    }
    // A failure the words do not name as a refusal gets one more login, then the question.
    Rig rig;
    rig.start();
    rig.starter.end(kWrongPasswordSilently);
    ASSERT_EQ(rig.starts(), 2);
    rig.starter.end(kWrongPasswordSilently);
    rig.timers.advanceBy(600000);
    EXPECT_EQ(rig.starts(), ClientSession::kMaxLogins);
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_TRUE(rig.ends[0].loginNotTaken);
}

TEST(ClientSession, AClientThatReachedNothingIsNamedNotStartedAgain)
{
    // It ended before it connected (no display, a broken installation): the
    // tunnel carried nothing, so another start would end the same way.
    Rig rig;
    rig.connectionsPerClient = 0;
    rig.start();
    rig.starter.end({ 1, false, {} });
    rig.timers.advanceBy(600000);
    EXPECT_EQ(rig.starts(), 1);
    EXPECT_EQ(rig.probes, 0);
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_FALSE(rig.ends[0].loginNotTaken);
}

TEST(ClientSession, AVerdictTheWorkstationNamesStopsAtOnce)
{
    struct Row {
        ProgramStarter::Ending ending;
        Kind kind;
    };
    const Row rows[] = {
        { kOtherCertificate, Kind::Certificate },
        { kNoNla, Kind::NlaNotOffered },
        { { 148, false, {} }, Kind::AccountBlocked },
        { { 9, false, {} }, Kind::NoRights },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.start();
        rig.timers.advanceBy(60000);
        rig.lineDrops();
        rig.lineBack();
        ASSERT_TRUE(rig.timers.runUntil([&] { return rig.starts() == 2; }, 10000));
        rig.starter.end(row.ending);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 2) << row.ending.exitCode;
        ASSERT_EQ(rig.ends.size(), 1u) << row.ending.exitCode;
        EXPECT_EQ(rig.ends[0].outcome.kind, row.kind);
        EXPECT_FALSE(rig.ends[0].loginNotTaken);
    }
}

TEST(ClientSession, ASessionTheWorkstationEndsAfterItHeldIsNamedNotRestarted)
{
    Rig rig;
    rig.start();
    rig.timers.advanceBy(60000);
    rig.starter.end({ 5, false, {} });
    rig.timers.advanceBy(600000);
    EXPECT_EQ(rig.starts(), 1);
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_EQ(rig.ends[0].outcome.kind, Kind::Replaced);
    EXPECT_TRUE(rig.ends[0].held);
}

TEST(ClientSession, TheWorkstationsSideBreakingAfterASessionIsWaitedForWithProbes)
{
    // The SSH session stays; the desktop behind it went away (the server stopped).
    Rig rig;
    rig.start();
    rig.timers.advanceBy(60000);
    bool workstationBack = false;
    rig.probeSees = [&] { return workstationBack ? Probe::Answered : Probe::NoAnswer; };
    rig.starter.end(kServerStopped);
    rig.timers.advanceBy(20000);
    EXPECT_EQ(rig.starts(), 1) << "no login while it does not answer";
    EXPECT_GE(rig.probes, 3);
    workstationBack = true;
    ASSERT_TRUE(rig.timers.runUntil([&] { return rig.starts() == 2; }, 10000));
    EXPECT_TRUE(rig.ends.empty());
}

TEST(ClientSession, RestartsWhileTheLineIsDownAreBoundedAndThenNamed)
{
    Rig rig;
    rig.start();
    rig.timers.advanceBy(60000);
    rig.lineDrops();
    ASSERT_TRUE(rig.timers.runUntil([&] { return !rig.ends.empty(); }, 3600000));
    // Minutes of trying, not seconds and not forever.
    EXPECT_GE(rig.timers.now() - 60000, 4 * 60000);
    EXPECT_LE(rig.timers.now() - 60000, 6 * 60000);
    EXPECT_EQ(rig.probes, ClientSession::kMaxRestarts);
    EXPECT_EQ(rig.starts(), 1);
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_TRUE(rig.ends[0].outcome.sessionLost);
    EXPECT_FALSE(rig.ends[0].loginNotTaken);
}

TEST(ClientSession, EndStopsRestartsAndALateEndOrProbeOfAnOldClientStartsNothing)
{
    {
        Rig rig;
        rig.start();
        rig.lineDrops();
        rig.session.end();
        rig.lineBack();
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 1);
        EXPECT_EQ(rig.probes, 0);
        EXPECT_FALSE(rig.session.recovering());
    }
    {
        // The window closed while the client ran; its session is lost later.
        Rig rig;
        rig.start();
        rig.session.end();
        rig.lineDrops();
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 1);
        EXPECT_TRUE(rig.ends.empty());
    }
    {
        // A second takeover: the first client's end is only noted.
        Rig rig;
        rig.start();
        rig.start();
        rig.line.session = 0;
        rig.starter.ends[0](kLineDropped);
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.starts(), 2);
        EXPECT_EQ(rig.notes.size(), 1);
    }
}

TEST(ClientSession, AClientThatCannotBeStartedAgainIsNamedOnce)
{
    Rig rig;
    rig.start();
    rig.lineDrops();
    rig.lineBack();
    rig.starter.failure = QStringLiteral("Permission denied");
    rig.timers.advanceBy(600000);
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_EQ(rig.ends[0].outcome.kind, Kind::Other);
    EXPECT_FALSE(rig.session.recovering());
}

TEST(ClientSession, ALoginAskedAgainIsSentOnlyAfterAProbe)
{
    Rig rig;
    bool answers = false;
    rig.probeSees = [&] { return answers ? Probe::Answered : Probe::NoAnswer; };
    ASSERT_TRUE(rig.session
                    .start(QStringLiteral("xfreerdp"), rig.arguments,
                        MaskedSecret(QStringLiteral("Nieuw1!")), true)
                    .ok());
    EXPECT_EQ(rig.starts(), 0);
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_EQ(rig.ends[0].outcome.kind, Kind::NotReachable);
    answers = true;
    ASSERT_TRUE(rig.session
                    .start(QStringLiteral("xfreerdp"), rig.arguments,
                        MaskedSecret(QStringLiteral("Nieuw1!")), true)
                    .ok());
    ASSERT_EQ(rig.starts(), 1);
    EXPECT_EQ(rig.starter.inputs[0], QByteArray("Nieuw1!\n"));
    EXPECT_EQ(rig.allowed, ClientSession::kMaxLogins - 1) << "one login went, one may follow";
}

namespace {

// Keeps the line down (every probe unanswered) until done() holds.
bool lineStaysDownUntil(Rig &rig, const std::function<bool()> &done)
{
    rig.line.session = 0;
    return rig.timers.runUntil(done, 600000);
}

} // namespace

TEST(ClientSession, ADesktopAwayForLongIsToldWellWithinAMinuteAndTakenBackWhenItHolds)
{
    Rig rig;
    rig.start();
    rig.timers.advanceBy(60000);
    rig.lineDrops();
    const qint64 lostAt = rig.timers.now();
    ASSERT_TRUE(lineStaysDownUntil(rig, [&] { return !rig.told.isEmpty(); }));
    EXPECT_EQ(rig.told.front(), true);
    EXPECT_GE(rig.timers.now() - lostAt, ClientSession::kAwayMs);
    EXPECT_LE(rig.timers.now() - lostAt, 60000);
    EXPECT_TRUE(rig.ends.empty()) << "a notice, not a box";

    // The line comes back: the client starts, and the notice stays until it held.
    rig.lineBack();
    ASSERT_TRUE(rig.timers.runUntil([&] { return rig.starts() == 2; }, 10000));
    EXPECT_EQ(rig.told.back(), true);
    rig.timers.advanceBy(ClientSession::kHeldMs - 1000);
    EXPECT_EQ(rig.told.back(), true);
    rig.timers.advanceBy(1000);
    EXPECT_EQ(rig.told.back(), false);
    EXPECT_FALSE(rig.session.recovering()) << "a later loss is a new, quick recovery";
    EXPECT_TRUE(rig.ends.empty());
}

TEST(ClientSession, ASessionLostToASilentLineIsToldAtOnce)
{
    Rig rig;
    rig.start();
    rig.timers.advanceBy(60000);
    // The tunnel heard nothing for long before its session ended.
    rig.lineGone = true;
    rig.lineDrops();
    EXPECT_EQ(rig.told, QList<bool> { true });
    EXPECT_TRUE(rig.ends.empty());
    rig.lineBack();
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
    EXPECT_EQ(rig.starts(), 2) << "and still trying";
}

TEST(ClientSession, FaultAfterFaultWithTheDesktopBackBetweenTellsNothingAndAsksNothing)
{
    Rig rig;
    rig.start();
    rig.timers.advanceBy(15000);
    // Every 15 s the SSH session is closed (the line answered up to then)
    // and the desktop is back after one restart, for minutes.
    for (int fault = 0; fault < 12; ++fault) {
        rig.line.answeredMsAgo = 1000;
        rig.lineDrops();
        rig.lineBack();
        rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
        ASSERT_EQ(rig.starts(), fault + 2) << "each fault restarts quickly";
        rig.timers.advanceBy(15000 - ClientSession::pauseBeforeRestart(0));
    }
    EXPECT_TRUE(rig.told.isEmpty()) << "the desktop was back each time";
    EXPECT_TRUE(rig.ends.empty()) << "no box and no login question";

    // Once one stays away, it is told as for any other loss.
    rig.lineDrops();
    ASSERT_TRUE(lineStaysDownUntil(rig, [&] { return !rig.told.isEmpty(); }));
    EXPECT_EQ(rig.told, QList<bool> { true });
}

TEST(ClientSession, AQuickRecoveryTellsNothingAndGivingUpTakesTheNoticeAwayBeforeTheBox)
{
    {
        Rig rig;
        rig.start();
        rig.lineDrops();
        rig.lineBack();
        rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
        ASSERT_EQ(rig.starts(), 2);
        rig.timers.advanceBy(ClientSession::kHeldMs + ClientSession::kAwayMs);
        EXPECT_TRUE(rig.told.isEmpty());
    }
    {
        Rig rig;
        rig.start();
        rig.lineDrops();
        ASSERT_TRUE(lineStaysDownUntil(rig, [&] { return !rig.ends.empty(); }));
        ASSERT_FALSE(rig.toldAtTheEnd.isEmpty());
        EXPECT_EQ(rig.toldAtTheEnd.front(), true);
        EXPECT_EQ(rig.toldAtTheEnd.back(), false) << "no notice left beside the box";
    }
    {
        // The window closes while the notice shows: it goes, and a gone
        // session tells nothing more.
        Rig rig;
        rig.start();
        rig.lineDrops();
        ASSERT_TRUE(lineStaysDownUntil(rig, [&] { return !rig.told.isEmpty(); }));
        ASSERT_EQ(rig.told, QList<bool> { true });
        rig.session.end();
        EXPECT_EQ(rig.told, (QList<bool> { true, false }));
        rig.timers.advanceBy(600000);
        EXPECT_EQ(rig.told.size(), 2);
    }
}
