// The wake-up dialog's logic on a virtual clock: whole time lines of ten
// minutes run in milliseconds.

#include "takeover/WakeUp.h"

#include "common/FakeTimers.h"
#include "common/TestSupport.h"
#include "common/TunnelFakes.h"
#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/Session.h"
#include "tunnel/PortMonitor.h"

#include <gtest/gtest.h>

namespace {

// Answers every request by a script; a request "takes" fake time, during
// which due timer ticks fire as they would while the real request waits.
class ScriptedFetcher final : public PageFetcher {
public:
    // The address is recorded before any time passes, so a request made by a tick inside the
    // callback is listed after this one. The failure flag is read once the wait is over and clears
    // itself, so it hits one request and the next is answered by the script again. With no script
    // set the answer is an empty string, which is a success without content and not a Problem.
    Result<QString> OpenURL(const QString &url) override
    {
        urls.append(url);
        const qint64 takes = takesMs;
        if (takes > 0 && during)
            during(takes);
        if (failNext) {
            failNext = false;
            return Problem { ProblemKind::Unreachable, QStringLiteral("Time-out") };
        }
        return reply ? reply(url) : QString();
    }
    // Also answers false while the time of a request is passing, so logic that asks this gets no
    // hint of a request under way.
    bool StillExecuting() const override { return false; }

    std::function<QString(const QString &)> reply;
    // Receives the duration of the request in milliseconds and has to move the clock itself. It is
    // skipped when takesMs is 0, so by default a request is instantaneous and no tick can fire
    // inside it.
    std::function<void(qint64)> during;
    qint64 takesMs = 0;
    bool failNext = false;
    QStringList urls;
};

// Stands in for the window: it keeps the last value of what the logic shows, so a test reads the
// final state once the dialog has closed. It also drives the logic, because runModal calls the
// activation and unload handlers that a real window would trigger.
class FakeWakeUpView final : public WakeUpView {
public:
    void setCaption(const QString &text) override { caption = text; }
    void setWakeSignalText(const QString &text) override { wakeSignalText = text; }
    void setStepBusy(Step step, bool busy) override
    {
        if (busy)
            ++busyShown[static_cast<int>(step)];
    }
    void setStepDone(Step step, bool done) override { this->done[static_cast<int>(step)] = done; }
    void setLog(const QString &text) override { log = text; }
    void setElapsed(const QString &text) override { elapsed = text; }
    void setProgress(int value, int maximum) override
    {
        progress = value;
        progressMax = maximum;
    }
    // Plays the modal loop on the virtual clock. Activation comes first, as the first requests are
    // made there; then time runs until the logic hides the dialog, frameClose says yes or an hour
    // of virtual time is over. The hour is well above the longest wait tested, 601 seconds, and
    // keeps a dialog that doesn't end from looping for good.
    void runModal() override
    {
        ++shows;
        visible = true;
        logic->Form_Activate();
        timers->runUntil([this] { return !visible || frameClose(); }, 3600 * 1000);
        // Still visible here means the logic did not close the dialog itself, so the unload
        // handler runs as it would for the close box. After hideDialog this part is skipped.
        if (visible) {
            logic->Form_Unload();
            visible = false;
        }
        closedAtMs = timers->now();
    }
    void hideDialog() override
    {
        visible = false;
        // Set here and nowhere else, so it stays -1 when the dialog goes by the close box or is
        // not shown at all.
        hiddenAtMs = timers->now();
    }

    WakeUp *logic = nullptr;
    FakeTimers *timers = nullptr;
    // Asked by the modal loop as it runs; returning true acts as the user's click on the close
    // box. Tests also use it to sample the view at chosen moments.
    std::function<bool()> frameClose = [] { return false; };
    QString caption, wakeSignalText, log, elapsed;
    int busyShown[3] = { 0, 0, 0 };
    bool done[3] = { false, false, false };
    int progress = -1;
    int progressMax = -1;
    int shows = 0;
    bool visible = false;
    qint64 hiddenAtMs = -1;
    qint64 closedAtMs = -1;
};

// One complete dialog with its surroundings, fresh for each test or table row. Members are
// initialised in the order they are declared: the timers need the waiter, the diagnostics need the
// boxes, and the dialog needs them all. Keep the dialog below whatever it is given.
struct Rig {
    AppState state;
    FakeWaiter waiter;
    FakeTimers timers { waiter };
    Session session;
    ScriptedFetcher inet1;
    FakeMessageBoxes boxes;
    Diagnostics diagnostics { boxes };
    FakeWakeUpView view;
    WakeUp wake { { state, session, inet1, waiter, timers, diagnostics, boxes, view } };
    qint64 startMs = 0;

    Rig()
    {
        session.webPort = 40001;
        // The view and the dialog need each other. The dialog receives the view when it is
        // constructed, so the way back can only be filled in here, before the first runModal.
        view.logic = &wake;
        view.timers = &timers;
        // Lets a request with a duration move the same clock the timers run on, so ticks that fall
        // due meanwhile fire inside OpenURL.
        inet1.during = [this](qint64 ms) { timers.advanceBy(ms); };
    }

    // A workstation that reports its address at the nth address request
    // (0: never) and whose port answers from the nth port request (0: never).
    void workstation(int addressAt, int portAt, const QString &wakeReply = QStringLiteral("ok"))
    {
        // The script is kept and called long after this function has returned, so the arguments
        // are captured by value; the counters are reached through this. A request is counted
        // before its answer is chosen: with addressAt 3 the first two get an empty answer and the
        // third gets the address.
        inet1.reply = [=, this](const QString &url) -> QString {
            if (url.contains(QLatin1String("abpcwakeup.php")))
                return wakeReply;
            if (url.contains(QLatin1String("abpciptest.php"))) {
                ++addressRequests;
                // The test for above zero is what makes 0 mean never. Without it a count of 1
                // would already satisfy "at least 0" and the workstation would report at once.
                return addressAt > 0 && addressRequests >= addressAt ? QStringLiteral("127.0.0.2")
                                                                     : QString();
            }
            if (url.contains(QLatin1String("abpcporttest.php"))) {
                ++portRequests;
                return portAt > 0 && portRequests >= portAt ? QStringLiteral("ok")
                                                            : QStringLiteral("nee");
            }
            // A page the script doesn't know gets an answer that is neither "ok" nor an address.
            return QStringLiteral("?");
        };
    }

    // Start returns after the dialog is gone, so the whole time line has run when this returns.
    // The start time is taken just before, since all expected times are relative to it. Change the
    // script or the asked workstation before calling this.
    void start(bool poweredOff)
    {
        asked.poweredOff = poweredOff;
        startMs = waiter.nowMs();
        address = wake.Start(asked);
    }
    // Meaningful only when the logic hid the dialog itself; otherwise the hide time is still -1.
    qint64 closedAfterMs() const { return view.hiddenAtMs - startMs; }

    WorkstationToWake asked { QStringLiteral("pc01"), QStringLiteral("00:11:22:33:44:55") };
    Result<QString> address = Problem {};
    int addressRequests = 0;
    int portRequests = 0;
};

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

// The shortest time line: address and port are both answered during activation at 0 s, and the
// dialog closes 1 s later without waiting for the first 10 s tick. The limit is 180 s for a
// workstation that is on.
TEST(WakeUp, WorkstationThatIsOnAndAnswersFinishesAfterAboutASecond)
{
    Rig rig;
    rig.workstation(1, 1);
    rig.start(false);

    EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Finished);
    EXPECT_EQ(rig.wake.maxWaitTime(), 180);
    EXPECT_EQ(rig.wake.reportedAddress(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(rig.address.ok());
    EXPECT_EQ(*rig.address, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(rig.wake.WakeStatus, WakeUp::Waiting::Reachable);
    EXPECT_EQ(rig.view.caption, QStringLiteral("pc01 overnemen"));
    EXPECT_EQ(rig.view.wakeSignalText, QStringLiteral("Initialiseren..."));
    // The newest line comes first in the log, so "bereikbaar" stands above the "aangemeld" that
    // preceded it.
    EXPECT_EQ(rig.view.log,
        QStringLiteral("00:00: Het werkstation is bereikbaar...") + kCrLf
            + QStringLiteral("00:00: Het werkstation is aangemeld op het netwerk...") + kCrLf);
    EXPECT_EQ(rig.closedAfterMs(), 1000);
    for (bool stepDone : rig.view.done)
        EXPECT_TRUE(stepDone);
    // No start signal for a workstation that is on; address and port asked once each.
    ASSERT_EQ(rig.inet1.urls.size(), 2);
    // The colons of the MAC address appear as %3A because the values are percent-encoded before
    // they go into the query.
    EXPECT_EQ(rig.inet1.urls[0],
        QStringLiteral(
            "http://localhost:40001/rdp/abpciptest.php?mac=00%3A11%3A22%3A33%3A44%3A55&name=pc01"));
    EXPECT_EQ(rig.inet1.urls[1],
        QStringLiteral("http://localhost:40001/rdp/abpcporttest.php?ip=127.0.0.2"));
    // A timer left running would keep asking after the dialog has closed, so all three have to be
    // off.
    EXPECT_FALSE(rig.wake.WakeTimer().isEnabled());
    EXPECT_FALSE(rig.wake.LogTimer().isEnabled());
    EXPECT_FALSE(rig.wake.ProgressTimer().isEnabled());
}

TEST(WakeUp, WokenWorkstationReportsAtATickAndFinishesOneTickLater)
{
    Rig rig;
    // The alternative path is inserted between "rdp/" and the page name, as the expected address
    // below shows.
    rig.state.altPath = QStringLiteral("test/");
    rig.workstation(3, 1);
    rig.start(true);

    EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Finished);
    EXPECT_EQ(rig.wake.maxWaitTime(), 600);
    // The start signal has to be the first request; a workstation that is off is not asked for its
    // address before the first tick.
    EXPECT_EQ(rig.inet1.urls.first(),
        QStringLiteral(
            "http://localhost:40001/rdp/test/abpcwakeup.php?mac=00%3A11%3A22%3A33%3A44%3A55"));
    // Address polls at 10, 20 and 30 s; the port test at once after the address; done 10 s later.
    EXPECT_EQ(rig.addressRequests, 3);
    EXPECT_EQ(rig.portRequests, 1);
    EXPECT_EQ(rig.closedAfterMs(), 40000);
    // Stamped with the time as last shown: a poll that comes with a log tick is a second behind.
    EXPECT_EQ(rig.view.log,
        QStringLiteral("00:29: Het werkstation is bereikbaar...") + kCrLf
            + QStringLiteral("00:29: Het werkstation is aangemeld op het netwerk...") + kCrLf
            + QStringLiteral("00:19: Bezig met aanmelden...") + kCrLf
            + QStringLiteral("00:09: Bezig met aanmelden...") + kCrLf
            + QStringLiteral("00:00: Het opstartsignaal is verzonden...") + kCrLf);
    EXPECT_EQ(rig.view.wakeSignalText, QStringLiteral("Het opstartsignaal is verzonden..."));
    // The bar has 20 steps for a wake interval of 10 s, so one step stands for half a second.
    EXPECT_EQ(rig.view.progressMax, 20);
}

// The address is known at 0 s, so only the port is asked again at the ticks. An answer found at a
// tick closes the dialog at the next one, which is why the third port request at 20 s gives 30 s.
TEST(WakeUp, PortThatAnswersLaterIsTestedAtEachTick)
{
    Rig rig;
    rig.workstation(1, 3);
    rig.start(false);
    EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Finished);
    // Port at 0 s (no), 10 s (no), 20 s (ok), finished at the tick after: 30 s.
    EXPECT_EQ(rig.portRequests, 3);
    EXPECT_EQ(rig.closedAfterMs(), 30000);
    EXPECT_TRUE(rig.view.log.startsWith(QStringLiteral("00:19: Het werkstation is bereikbaar...")
        + kCrLf + QStringLiteral("00:09: Bezig met controleren...")))
        << rig.view.log.toStdString();
}

// The limit itself is not yet a timeout: the dialog closes at the first one-second log tick beyond
// it. So 600 s gives 601000 ms and "10:01", and 180 s gives 181000 ms and "03:01".
TEST(WakeUp, WorkstationThatNeverAnswersTimesOutAtTheFirstLogTickPastTheLimit)
{
    struct Row {
        bool poweredOff;
        qint64 closedAfterMs;
        const char *elapsed;
    };
    for (const Row row : { Row { true, 601000, "10:01" }, Row { false, 181000, "03:01" } }) {
        Rig rig;
        rig.workstation(0, 0);
        rig.start(row.poweredOff);
        EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Timeout) << row.poweredOff;
        EXPECT_TRUE(rig.address.failedWith(ProblemKind::Unreachable));
        // The text names the limit that applied, 600 or 180 seconds, and not the moment of
        // closing.
        EXPECT_EQ(
            rig.address.problem().text, WakeUpDialog::timeoutText(row.poweredOff ? 600 : 180));
        EXPECT_EQ(rig.closedAfterMs(), row.closedAfterMs) << row.poweredOff;
        EXPECT_EQ(rig.wake.lblTimeElapsed(), QLatin1String(row.elapsed));
        EXPECT_EQ(rig.wake.WakeStatus, WakeUp::Waiting::ForAddress);
        // One address poll at activation (if on) and one per 10 s tick.
        EXPECT_EQ(rig.addressRequests, row.closedAfterMs / 10000 + (row.poweredOff ? 0 : 1));
    }
}

TEST(WakeUp, CancelWhileARequestIsOutstandingTakesEffectWhenItReturns)
{
    Rig rig;
    rig.workstation(2, 1);
    // The first address request runs from 0 to 5 s and brings nothing. The wait of 10 s starts
    // after it returns, so the second request begins at 15 s.
    rig.inet1.takesMs = 5000;
    // The user presses "Annuleren" 3 s into the second address request (at 15+3 s).
    bool pressed = false;
    rig.inet1.during = [&](qint64 ms) {
        // The script counts a request after its time has passed, so the count is still 1 while the
        // second address request waits. The pressed flag keeps the click from being repeated in
        // the port request that follows.
        if (!pressed && rig.addressRequests == 1 && rig.waiter.nowMs() - rig.startMs > 10000) {
            rig.timers.advanceBy(3000);
            rig.wake.CancelButton_Click();
            pressed = true;
            // The remaining 2 s still pass after the click, so the request takes its full 5 s and
            // returns to a dialog that is already cancelled.
            rig.timers.advanceBy(ms - 3000);
            return;
        }
        rig.timers.advanceBy(ms);
    };
    rig.start(false);

    // Guards the test itself: without the click none of the checks below would say anything about
    // cancelling.
    EXPECT_TRUE(pressed);
    EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Cancelled);
    // The address request that was under way still delivers its address and its port test runs.
    EXPECT_EQ(rig.addressRequests, 2);
    EXPECT_EQ(rig.portRequests, 1);
    EXPECT_EQ(rig.wake.reportedAddress(), QStringLiteral("127.0.0.2"));
    // ...but no timer starts again and nothing more is asked.
    EXPECT_FALSE(rig.wake.WakeTimer().isEnabled());
    EXPECT_FALSE(rig.wake.ProgressTimer().isEnabled());
    const qsizetype asked = rig.inet1.urls.size();
    // A minute holds six wake intervals, so a timer that had been started again would show up as
    // extra requests.
    rig.timers.advanceBy(60000);
    EXPECT_EQ(rig.inet1.urls.size(), asked);
}

TEST(WakeUp, OnlyAnOkWakeReplyCountsAsASentSignal)
{
    struct Row {
        const char *reply;
        bool sent;
    };
    // Spaces around "ok" are accepted, but the comparison is case-sensitive and a trailing line
    // break makes the reply a failure. An empty reply is a failure as well.
    for (const Row row : { Row { "ok", true }, Row { "  ok  ", true }, Row { "OK", false },
             Row { "", false }, Row { "fout", false }, Row { "ok\r\n", false } }) {
        Rig rig;
        rig.workstation(1, 1, QString::fromLatin1(row.reply));
        rig.start(true);
        if (row.sent) {
            EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Finished) << row.reply;
            continue;
        }
        EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Error) << row.reply;
        EXPECT_TRUE(rig.address.failedWith(ProblemKind::Failed));
        EXPECT_EQ(rig.address.problem().text, WakeUp::wakeErrorText());
        EXPECT_EQ(rig.inet1.urls.size(), 1) << "no request after a wake failure";
        EXPECT_FALSE(rig.wake.WakeTimer().isEnabled());
        EXPECT_FALSE(rig.wake.LogTimer().isEnabled());
        EXPECT_FALSE(rig.wake.ProgressTimer().isEnabled());
        // The failure is found during activation, so the dialog closes with no time passed on the
        // clock.
        EXPECT_EQ(rig.closedAfterMs(), 0);
    }
}

// Without a MAC address there is nothing to send a start signal to. The user gets one warning box,
// no request is made, and the status keeps its starting value Open because no dialog has run to
// give it another.
TEST(WakeUp, MissingMacWarnsAndNeverShowsTheDialog)
{
    Rig rig;
    rig.workstation(1, 1);
    rig.asked.mac.clear();
    rig.start(true);
    EXPECT_EQ(rig.view.shows, 0);
    EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Open);
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].title, QStringLiteral("Afstandsbediening"));
    EXPECT_EQ(rig.boxes.shown[0].icon, MessageIcon::Warning);
    EXPECT_EQ(rig.boxes.shown[0].text,
        QStringLiteral(
            "De juiste gegevens om het werkstation op te kunnen starten ontbreken.\r\n\r\n"
            "Meld dit aan uw ict-er."));
    EXPECT_TRUE(rig.inet1.urls.isEmpty());
}

TEST(WakeUp, FailedRequestIsNoAnswerYetAndThePollingGoesOn)
{
    Rig rig;
    rig.workstation(1, 1);
    // A failing request returns before the script is called, so the script doesn't count it: the
    // poll at 10 s is its first address request and is answered.
    rig.inet1.failNext = true; // the first address request times out
    rig.start(false);
    EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Finished);
    EXPECT_TRUE(rig.view.log.endsWith(QStringLiteral("00:00: Bezig met aanmelden...") + kCrLf));
    // The address comes at the first tick; done at the tick after.
    EXPECT_EQ(rig.closedAfterMs(), 20000);
}

TEST(WakeUp, ServerValuesArePercentEncodedInTheQuery)
{
    Rig rig;
    rig.workstation(1, 1);
    rig.asked.mac = QStringLiteral("00:11&x=1");
    rig.asked.name = QStringLiteral("pc 1#");
    // Replaces the script set above, to hand back an address that contains query characters
    // itself.
    rig.inet1.reply = [](const QString &url) -> QString {
        if (url.contains(QLatin1String("abpciptest.php")))
            return QStringLiteral("10.0.0.1&ip=evil");
        return QStringLiteral("ok");
    };
    rig.start(false);
    ASSERT_GE(rig.inet1.urls.size(), 2);
    // Left as they are, & and = would add a parameter and # would cut off the rest of the query.
    // Encoded as %26, %3D and %23, with %20 for the space, they stay part of the value.
    EXPECT_EQ(rig.inet1.urls[0],
        QStringLiteral(
            "http://localhost:40001/rdp/abpciptest.php?mac=00%3A11%26x%3D1&name=pc%201%23"));
    // The address the server reported is encoded too before it goes into the next request, so it
    // remains one single ip parameter.
    EXPECT_EQ(rig.inet1.urls[1],
        QStringLiteral("http://localhost:40001/rdp/abpcporttest.php?ip=10.0.0.1%26ip%3Devil"));
}

TEST(WakeUp, CloseBoxEndsTheDialogWithoutAnOutcome)
{
    Rig rig;
    rig.workstation(0, 0);
    // Becomes true at 25 s, after the polls at 10 and 20 s, so the dialog is closed while its
    // timers are running.
    rig.view.frameClose = [&rig] { return rig.waiter.nowMs() - rig.startMs >= 25000; };
    rig.start(true);
    // Closing the window sets no outcome, so the status stays Open. Whether the dialog is really
    // there has to be read from isOpen, which is false by now.
    EXPECT_EQ(rig.wake.closeStatus(), WakeUpDialog::Closed::Open);
    EXPECT_FALSE(rig.wake.isOpen());
    EXPECT_FALSE(rig.wake.WakeTimer().isEnabled());
    EXPECT_FALSE(rig.wake.LogTimer().isEnabled());
}

TEST(WakeUp, ProgressBarFillsInOneWakeIntervalAndRestartsAtEachTick)
{
    Rig rig;
    rig.workstation(0, 0);
    int atNineAndAHalf = -1;
    int afterTick = -1;
    rig.view.frameClose = [&] {
        const qint64 t = rig.waiter.nowMs() - rig.startMs;
        // The samples are taken at exact moments of the virtual clock. The starting value -1 makes
        // the first check fail if 9.5 s was not seen.
        if (t == 9500)
            atNineAndAHalf = rig.view.progress;
        if (t == 10000)
            afterTick = rig.view.progress;
        return t >= 12000;
    };
    rig.start(true);
    // At half a second per step, 9500 ms gives 19 of the 20 steps. After the tick at 10 s the bar
    // is back at its beginning, where 0 and 1 are both accepted.
    EXPECT_EQ(atNineAndAHalf, 19);
    EXPECT_LE(afterTick, 1);
}

TEST(WakeUp, UsableWorkstationAddresses)
{
    struct Row {
        const char *address;
        bool usable;
    };
    // The refused rows each break one rule: empty, a leading dash that a command line would read
    // as an option, a space, angle brackets, a semicolon, and a control character. The last has
    // seven groups without "::", while a full IPv6 address needs eight. Host names and an IPv6
    // address ending in an IPv4 one are accepted.
    for (const Row row :
        { Row { "127.0.0.2", true }, Row { "10.1.2.3", true }, Row { "fe80::1", true },
            Row { "::ffff:10.0.0.1", true }, Row { "pc01.school.lan", true }, Row { "pc-01", true },
            Row { "", false }, Row { "-oProxyCommand=x", false }, Row { "10.0.0.1 /p:x", false },
            Row { "<b>x</b>", false }, Row { "pc01;reboot", false }, Row { "pc\x1b[2J", false },
            Row { "a:b:c:d:e:f:g", false } }) {
        EXPECT_EQ(IsUsableWorkstationAddress(QString::fromLatin1(row.address)), row.usable)
            << row.address;
    }
}
