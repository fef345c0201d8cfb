// "Overnemen" with the wake-up dialog, the tunnels, the connection table and
// the client start all faked.

#include "takeover/TakeoverFlowRig.h"

#include <gtest/gtest.h>

// Each row gets a fresh rig and one click. A client may start only when the dialog finished with
// an address; the other endings give one box with their own text, or none for a dialog that is
// still open. Whatever the ending, the busy text must be gone and the focus back on the button.
TEST(TakeoverFlow, OutcomesOfTheWakeUpDialog)
{
    // An empty `box` means that no box at all may appear, not a box without text.
    struct Row {
        const char *workstation;
        WakeUpDialog::Closed outcome;
        const char *ip;
        QString box;
        bool clientStarted;
    };
    const Row rows[] = {
        { "pc-aan", WakeUpDialog::Closed::Finished, "127.0.0.2", QString(), true },
        { "pc-uit", WakeUpDialog::Closed::Finished, "127.0.0.2", QString(), true },
        { "pc-aan", WakeUpDialog::Closed::Error, "", QStringLiteral("kapot"), false },
        { "pc-aan", WakeUpDialog::Closed::Cancelled, "",
            QStringLiteral("Het overnemen is geannuleerd."), false },
        { "pc-uit", WakeUpDialog::Closed::Timeout, "",
            QStringLiteral(
                "Het overnemen van het werkstation is automatisch gestopt na 10 minuten."),
            false },
        { "pc-aan", WakeUpDialog::Closed::Timeout, "",
            QStringLiteral(
                "Het overnemen van het werkstation is automatisch gestopt na 3 minuten."),
            false },
        { "pc-aan", WakeUpDialog::Closed::Finished, "",
            QStringLiteral("Geen antwoord ontvangen van het werkstation."), false },
        { "pc-aan", WakeUpDialog::Closed::Open, "", QString(), false },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.choose(QLatin1String(row.workstation));
        rig.wake.outcome = row.outcome;
        rig.wake.ip = QLatin1String(row.ip);
        // Set for every row, so the text showing up for any ending but Error would fail that row's
        // comparison.
        rig.wake.errorMessage = QStringLiteral("kapot");
        rig.flow.cmdVerbinden_Click();

        // Names the row in a failure message, as workstation and outcome number, since all rows
        // share the same checks.
        const QString what = QLatin1String(row.workstation) + QLatin1Char('/')
            + QString::number(static_cast<int>(row.outcome));
        EXPECT_EQ(rig.wake.starts, 1) << what.toStdString();
        EXPECT_EQ(rig.starter.starts, row.clientStarted ? 1 : 0) << what.toStdString();
        if (row.box.isEmpty()) {
            EXPECT_TRUE(rig.boxes.shown.empty())
                << what.toStdString() << rig.boxTexts().join(QLatin1Char('|')).toStdString();
        } else {
            // ASSERT and not EXPECT, because the next lines read the first box and an empty list
            // has none.
            ASSERT_EQ(rig.boxes.shown.size(), 1u) << what.toStdString();
            EXPECT_EQ(rig.boxes.shown[0].text, row.box) << what.toStdString();
            EXPECT_EQ(rig.boxes.shown[0].title, QStringLiteral("Afstandsbediening"));
            EXPECT_EQ(rig.boxes.shown[0].icon, MessageIcon::Warning);
        }
        // Only the server's error goes through ShowWarning, which readies the main window.
        EXPECT_EQ(rig.restores, row.outcome == WakeUpDialog::Closed::Error ? 1 : 0)
            << what.toStdString();
        EXPECT_FALSE(rig.view.busy) << what.toStdString();
        // Exactly once, also after a success: the focus is neither lost on a failing path nor set
        // twice on another.
        EXPECT_EQ(rig.view.focus, 1) << what.toStdString();
    }
}

// The chosen line says the workstation is on in both rounds, so the differences checked here can
// only come from the state in the table. For pc-uit that state is 1: the long busy text,
// poweredOff true and the address ending in 01. For pc-aan it is 2: the short text, false and 02.
TEST(TakeoverFlow, BusyTextAndWakeUpInputsFollowTheWorkstationState)
{
    for (const bool off : { true, false }) {
        Rig rig;
        rig.choose(off ? QStringLiteral("pc-uit") : QStringLiteral("pc-aan"));
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.view.busyText,
            off ? QStringLiteral("Opstarten, dit kan enkele minuten duren...")
                : QStringLiteral("Ogenblik geduld, bezig met overnemen..."));
        EXPECT_EQ(rig.wake.seenPoweredOff, off);
        EXPECT_EQ(rig.wake.seenMac,
            off ? QStringLiteral("00:11:22:33:44:01") : QStringLiteral("00:11:22:33:44:02"));
        EXPECT_EQ(rig.wake.seenName, off ? QStringLiteral("pc-uit") : QStringLiteral("pc-aan"));
        // The dialog is placed once for each takeover, in both states.
        EXPECT_EQ(rig.view.placed, 1);
    }
}

// The chosen name goes into the profile before it is checked against the table, so a refused
// takeover still replaces the earlier name. The name is what stands before the first blank and is
// kept as typed: "PC-AAN (x)" stores PC-AAN and is refused, as the table only knows pc-aan. A line
// without a blank gives an empty name, even when its whole text is a known workstation.
TEST(TakeoverFlow, RefusedWorkstationIsStillRememberedAsLastPC)
{
    struct Row {
        QString line;
        const char *lastPC;
    };
    // Off and cannot be woken; not in the list; case differs; no line chosen (no blank).
    for (const Row &row : { Row { QStringLiteral("pc-dood (staat uit)"), "pc-dood" },
             Row { QStringLiteral("pc-weg (x)"), "pc-weg" },
             Row { QStringLiteral("PC-AAN (x)"), "PC-AAN" }, Row { QString(), "" },
             Row { QStringLiteral("pc-aan"), "" } }) {
        Rig rig;
        // With an earlier value in place, an expected empty name proves that it was overwritten
        // and not merely absent.
        WriteIniValue(rig.session.profilePath, QStringLiteral("User"), QStringLiteral("LastPC"),
            QStringLiteral("eerder"));
        rig.view.line = row.line;
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.lastPC(), QLatin1String(row.lastPC)) << row.line.toStdString();
        EXPECT_EQ(rig.boxTexts(), QStringList { TakeoverFlow::refusedText() })
            << row.line.toStdString();
        EXPECT_EQ(rig.wake.starts, 0);
        // A refusal comes before the busy text and the dialog, so neither may have been shown,
        // while the focus still returns.
        EXPECT_EQ(rig.view.busyShows, 0);
        EXPECT_EQ(rig.view.focus, 1);
    }
}

// The order matters to a takeover that takes minutes or is broken off: the name is already stored
// while the dialog runs. The check sits in a hook that runs inside the dialog's Start().
TEST(TakeoverFlow, LastPCIsWrittenBeforeATakeoverThatGoesOn)
{
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.wake.during = [&rig] { EXPECT_EQ(rig.lastPC(), QStringLiteral("pc-aan")); };
    rig.flow.cmdVerbinden_Click();
    // Proves that the hook ran; without a dialog its check would be skipped and the test would
    // pass on nothing.
    EXPECT_EQ(rig.wake.starts, 1);
}

// The whole list of calls is compared, so a needless stop or shutdown of a tunnel that already
// listens fails the test.
TEST(TakeoverFlow, FirstListeningAttemptMeansOneStartAndNoClose)
{
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_NE(rig.rdp(), nullptr);
    EXPECT_EQ(rig.rdp()->calls, (QStringList { QStringLiteral("StartListening 40000") }));
    // The tunnel leads to the address the dialog returned, not to the name in the table, and to
    // 3389, the standard RDP port.
    EXPECT_EQ(rig.rdp()->targetHost, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(rig.rdp()->targetPort, 3389);
    EXPECT_EQ(rig.rdp()->sshServer, QStringLiteral("ssh.school.nl"));
    EXPECT_EQ(rig.starter.starts, 1);
}

// No attempt ever listens, so the flow starts, stops and shuts down the tunnel ten times on the
// same port and then gives up. Only then comes the one box, and neither a login question nor a
// client follows.
TEST(TakeoverFlow, TenFailedTunnelAttemptsThenTheCheckReports)
{
    Rig rig;
    // Far above the ten attempts the flow makes, so none of them can succeed.
    rig.listenAtAttempt = 99;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_NE(rig.rdp(), nullptr);
    EXPECT_EQ(rig.rdp()->calls.count(QStringLiteral("StartListening 40000")), 10);
    EXPECT_EQ(rig.rdp()->calls.count(QStringLiteral("StopListening")), 10);
    EXPECT_EQ(rig.rdp()->calls.count(QStringLiteral("Shutdown 1000")), 10);
    EXPECT_EQ(rig.boxTexts(),
        QStringList { TunnelManager::TunnelFailureText() + TunnelManager::closingAdvice() });
    EXPECT_EQ(rig.starter.starts, 0);
    EXPECT_EQ(rig.view.loginAsked, 0);
    // 150 ms after each start and after each close.
    EXPECT_EQ(std::count(rig.waiter.sleeps.begin(), rig.waiter.sleeps.end(), 151), 20);
}

// Ports 40000 and 40001 are in the connection table, so the tunnel has to move on to 40002. All
// three users of the port are checked, because a client sent to another port than the one the
// probe read would not be talking to the workstation whose certificate was checked.
TEST(TakeoverFlow, TakenLocalPortIsPassedAndTheNewPortStays)
{
    Rig rig;
    rig.table.add(40000, TcpState::Established);
    rig.table.add(40001);
    // The rows are added after the rig was built, so the port choice gets a new snapshot before
    // the click.
    rig.ports.takeSnapshot();
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    // The first call already uses 40002: the taken ports are passed over without trying to listen
    // on them.
    EXPECT_EQ(rig.rdp()->calls.first(), QStringLiteral("StartListening 40002"));
    EXPECT_TRUE(rig.starter.args.contains(QStringLiteral("/v:127.0.0.1:40002")));
    EXPECT_EQ(rig.probe.ports, std::vector<quint16> { 40002 });
}

// Follows the password through everything the flow leaves behind: arguments, input, boxes, profile
// and settings. It may appear in the client's input only, as one line ended by a newline. Debug
// mode is on because that is when the command line is shown in a box, the likeliest place for it
// to leak out.
TEST(TakeoverFlow, ClientGetsTheLoginOnItsInputAndNeverOnItsCommandLine)
{
    Rig rig;
    rig.diagnostics.setDebugMode(true);
    WriteIniValue(rig.state.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution"),
        QStringLiteral("2"));
    // Another user than the one who logs in, so the test sees both the old name offered in the
    // question and the new name saved afterwards.
    WriteIniValue(rig.session.profilePath, QStringLiteral("User"), QStringLiteral("RDPUser"),
        QStringLiteral("meester.b"));
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();

    EXPECT_EQ(rig.view.askedWith, QStringLiteral("meester.b"));
    EXPECT_EQ(rig.starter.asked, QStringLiteral("xfreerdp"));
    EXPECT_EQ(rig.starter.program, QStringLiteral("/usr/bin/xfreerdp"));
    // Compared as a whole, so order counts and an extra argument fails too. The client reads its
    // password from standard input, accepts only the certificate with the probed fingerprint, and
    // has its own reconnecting turned off, since the flow does the restarting.
    EXPECT_EQ(rig.starter.args,
        (QStringList { QStringLiteral("/opt/kovra/Kovra.rdp"), QStringLiteral("/w:1024"),
            QStringLiteral("/h:768"), QStringLiteral("/v:127.0.0.1:40000"),
            QStringLiteral("/u:juf.anna"), QStringLiteral("/from-stdin:force"),
            QStringLiteral("/sec:nla"),
            QStringLiteral("/cert:deny,fingerprint:sha256:") + FakeCertificateProbe::print('a'),
            QStringLiteral("-auto-reconnect"), QStringLiteral("/gfx:avc420"),
            QStringLiteral("/t:pc-aan") }));
    EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
    EXPECT_EQ(
        ReadIniValue(rig.session.profilePath, QStringLiteral("User"), QStringLiteral("RDPUser")),
        QStringLiteral("juf.anna"));
    // The debug box shows the command line, and no password anywhere.
    ASSERT_FALSE(rig.boxes.shown.empty());
    // Guards the loop: without it, boxes that never show the command line would also pass the
    // check for the password.
    bool sawCommandLine = false;
    for (const ShownBox &box : rig.boxes.shown) {
        EXPECT_FALSE(box.text.contains(QLatin1String("Geh3im!")));
        sawCommandLine
            |= box.text.contains(QLatin1String("xfreerdp /opt/kovra/Kovra.rdp /w:1024 /h:768"));
    }
    EXPECT_TRUE(sawCommandLine);
    EXPECT_FALSE(readBytes(rig.session.profilePath).contains("Geh3im!"));
    EXPECT_FALSE(readBytes(rig.state.SettingsFile).contains("Geh3im!"));
}

// The screen is read from the window as the client starts, not remembered.
TEST(TakeoverFlow, ClientSizeFollowsTheScreenItOpensOn)
{
    Rig rig;
    WriteIniValue(rig.state.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution"),
        QStringLiteral("2"));
    // Scale 2 with room for 3000 by 1400. The chosen 1024x768 doubles to 2048x1536, which is too
    // high, so the height becomes 1400 and the width follows at 4:3: 1400 * 4 / 3 = 1866.67, cut
    // down to 1866. The desktop scale is 200 percent; for the device scale RDP knows only 100, 140
    // and 180, and the highest is used.
    rig.view.screen = { 2.0, 3000, 1400 };
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_EQ(rig.starter.starts, 1);
    EXPECT_EQ(rig.starter.args.mid(1, 4),
        (QStringList { QStringLiteral("/w:1866"), QStringLiteral("/h:1400"),
            QStringLiteral("/scale-desktop:200"), QStringLiteral("/scale-device:180") }));

    // The first session is closed and its client ended before the screen changes, so the second
    // click is a new takeover and not a restart that keeps the old size.
    rig.flow.endClientSession();
    rig.starter.onEnd({ 0, false, {} });
    // A screen of 0 by 0 sets no limit, so the chosen size is used as it is.
    rig.view.screen = { 1.0, 0, 0 };
    rig.flow.cmdVerbinden_Click();
    ASSERT_EQ(rig.starter.starts, 2);
    EXPECT_EQ(rig.starter.args.mid(1, 2),
        (QStringList { QStringLiteral("/w:1024"), QStringLiteral("/h:768") }));
    // At scale 1 the two scale arguments are left out, so the address directly follows the height.
    EXPECT_TRUE(rig.starter.args.value(3).startsWith(QLatin1String("/v:")));
}

// The search for the client comes before the login question, so nobody types a password for a
// client that is not there. The box has to name the package to install.
TEST(TakeoverFlow, MissingClientNamesThePackageAndAsksNothing)
{
    Rig rig;
    rig.starter.installed = false;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 0);
    EXPECT_EQ(rig.view.loginAsked, 0);
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_TRUE(rig.boxes.shown[0].text.contains(QLatin1String("freerdp2-x11")));
    EXPECT_EQ(rig.boxes.shown[0].text, TakeoverFlow::missingClientText());
}

TEST(TakeoverFlow, CancelledLoginStartsNothingAndSaysNothing)
{
    Rig rig;
    // No value stands for a cancelled question. The user knows what they did, so no box follows,
    // but the busy text must still be taken away.
    rig.view.login.reset();
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 0);
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_FALSE(rig.view.busy);
}

// Covers two moments: a start that fails, and a client that starts and then ends. How an ending is
// judged depends on the exit code, on whether the client crashed and on its error lines together,
// so the rows vary these and run with and without debug mode.
TEST(TakeoverFlow, ClientThatCannotStartOrEndsInFailureIsReported)
{
    Rig rig;
    rig.starter.failure = QStringLiteral("Permission denied");
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    // Outside debug mode the cause in Dutch, not the C library's English.
    EXPECT_EQ(rig.boxes.shown[0].text,
        TakeoverFlow::clientNotStartedText(QStringLiteral("Permission denied"), false));
    EXPECT_TRUE(
        rig.boxes.shown[0].text.contains(QLatin1String("Oorzaak: er is geen toestemming.")));
    EXPECT_FALSE(rig.boxes.shown[0].text.contains(QLatin1String("Permission denied")));

    // As the client reports a wrong password: the certificate check, then the closed connection.
    const QStringList wrongPassword {
        QStringLiteral("[22:55:10:300] [11672:11682] [WARN][com.freerdp.crypto] - CN = pc-aan"),
        QStringLiteral("[22:55:10:806] [11672:11682] [ERROR][com.freerdp.core] - "
                       "transport_read_layer:freerdp_set_last_error_ex "
                       "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]"),
    };
    using Kind = ClientOutcome::Kind;
    struct Row {
        int code;
        bool crashed;
        QStringList lines;
        Kind kind;
    };
    // Codes 0 and 11 are ordinary endings. Code 147 with the same lines is a refused login when
    // the client exited by itself, but an ordinary ending when it was killed. Code 143 is a
    // certificate problem and needs no lines.
    for (const Row &row : { Row { 0, false, {}, Kind::Ended }, Row { 11, false, {}, Kind::Ended },
             Row { 147, true, wrongPassword, Kind::Ended },
             Row { 147, false, wrongPassword, Kind::LoginRefused },
             Row { 143, false, {}, Kind::Certificate } }) {
        for (const bool debug : { false, true }) {
            Rig ok;
            ok.diagnostics.setDebugMode(debug);
            ok.choose(QStringLiteral("pc-aan"));
            ok.flow.cmdVerbinden_Click();
            ASSERT_TRUE(ok.starter.onEnd);
            ok.starter.onEnd({ row.code, row.crashed, row.lines });
            // Debug mode also shows boxes with the command line, so only those with the warning
            // icon are counted as reports.
            QStringList warnings;
            for (const ShownBox &box : ok.boxes.shown)
                if (box.icon == MessageIcon::Warning)
                    warnings.append(box.text);
            if (row.kind == Kind::Ended) {
                EXPECT_TRUE(warnings.isEmpty()) << row.code;
                continue;
            }
            if (row.kind == Kind::LoginRefused) {
                // Not a box: the login is asked again, with why above the password.
                EXPECT_TRUE(warnings.isEmpty()) << row.code;
                // The first question belongs to the click, the second to the refusal. The fake
                // view answers both alike, which is why a second client starts.
                EXPECT_EQ(ok.view.loginAsked, 2);
                EXPECT_EQ(ok.view.question.notice,
                    QStringLiteral("Het werkstation heeft de aanmelding geweigerd."));
                EXPECT_EQ(ok.starter.starts, 2) << "the new login, after a probe";
                continue;
            }
            // Only the certificate row gets here. The expected text comes from the same functions
            // the flow uses, so this comparison proves which text is chosen; the two checks after
            // it look at what the text says.
            const QString expected
                = ClientOutcomeText(ClassifyClientOutcome(row.code, false, row.lines), debug);
            ASSERT_EQ(warnings, QStringList { expected }) << row.code;
            // A code only in debug mode; never the client's own lines.
            EXPECT_EQ(expected.contains(QString::number(row.code)), debug) << row.code;
            EXPECT_FALSE(expected.contains(QLatin1String("transport_read_layer")));
        }
    }
    // The loop never compares a text for code 147, as that ending leads to a question, so its
    // wording is checked on the function itself.
    EXPECT_TRUE(TakeoverFlow::clientFailedText(
        ClassifyClientOutcome(147, false, wrongPassword, true), false)
                    .contains(QLatin1String("aanmelding geweigerd")));
}

// A client that loses its connection is started again with the size and login of the first time,
// without a question or a box. That holds until endClientSession() is called; an ending that
// arrives later must no longer lead to a restart.
TEST(TakeoverFlow, ALostSessionStartsTheSameClientAgainUntilTheWorkstationWindowCloses)
{
    // Unlike the lines of a refused login, these have no certificate line before the closed
    // connection.
    const QStringList lost { QStringLiteral(
        "[22:56:22:044] [13577:13597] [ERROR][com.freerdp.core] - transport_read_layer:"
        "freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]") };
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_EQ(rig.starter.starts, 1);
    // Kept from the first start to compare the restarted client with, argument by argument.
    const QStringList arguments = rig.starter.args;
    EXPECT_EQ(rig.view.loginAsked, 1);

    // The tunnel's SSH session goes and comes back: the client is started again.
    auto &tunnel = static_cast<FakeTunnel &>(rig.tunnels.RDPTunnel());
    // The order is that of a real loss: the tunnel's session is down before the client reports its
    // end, so the flow has to wait instead of restarting at once.
    tunnel.sessionUp = false;
    rig.starter.onEnd({ 131, false, lost });
    EXPECT_TRUE(rig.flow.clientRecovering());
    tunnel.sessionUp = true;
    // A session that came back is a new one, so it gets another number as well as being up again.
    tunnel.sessionNumber = 2;
    // Index 0 is the pause before the first restart; moving the clock by exactly that much is
    // enough to bring it.
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
    ASSERT_EQ(rig.starter.starts, 2);
    // Same size and login, and the user is not asked again.
    EXPECT_EQ(rig.starter.args, arguments);
    EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
    EXPECT_EQ(rig.view.loginAsked, 1);
    EXPECT_TRUE(rig.boxes.shown.empty()) << rig.boxTexts().join(QLatin1Char('|')).toStdString();

    rig.flow.endClientSession();
    EXPECT_FALSE(rig.flow.clientRecovering());
    // The client's own end comes after the session was closed. Ten minutes of timer time then show
    // that no restart was left waiting.
    rig.starter.onEnd({ 131, false, lost });
    rig.timers.advanceBy(600000);
    EXPECT_EQ(rig.starter.starts, 2);
    EXPECT_TRUE(rig.boxes.shown.empty());
}

// Two causes look the same to the client, so the flow asks the tunnel: with its SSH session down
// the school is away, with the session up only the workstation is. Each has its own notice while
// the flow keeps trying and its own box when it gives up. A notice is taken away again by an empty
// one.
TEST(TakeoverFlow, ADesktopThatStaysAwayIsToldByWhatTheTunnelKnowsAndTheBoxSaysWhatToDo)
{
    const QStringList lost { QStringLiteral(
        "[22:56:22:044] [13577:13597] [ERROR][com.freerdp.core] - transport_read_layer:"
        "freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]") };
    const QStringList notBack { QStringLiteral(
        "[22:56:23:044] [13578:13598] [ERROR][com.freerdp.core] - freerdp_tcp_connect:"
        "freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]") };
    // A Dutch sentence with the library's English cause behind it, so the texts made from it can
    // be checked for leaving that cause out.
    const QString failure
        = QStringLiteral("Kan geen verbinding maken met de schoolserver school.test: Timeout "
                         "connecting to school.test");
    struct Row {
        const char *what;
        bool tunnelUp;
        QString notice;
        // The box when the restarts give up, by its first line.
        QString box;
    };
    const Row rows[] = {
        { "the school is away", false, TakeoverFlow::schoolAwayText(),
            TakeoverFlow::schoolGoneText(failure, false) },
        { "only the workstation is away", true,
            TakeoverFlow::workstationAwayText(QStringLiteral("pc-aan")),
            ClientOutcomeText(ClassifyClientOutcome(147, false, notBack, false), false) },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig;
        rig.choose(QStringLiteral("pc-aan"));
        rig.flow.cmdVerbinden_Click();
        ASSERT_EQ(rig.starter.starts, 1);
        // The desktop held a while, then went; nothing answers behind the tunnel since.
        rig.timers.advanceBy(60000);
        auto &tunnel = static_cast<FakeTunnel &>(rig.tunnels.RDPTunnel());
        tunnel.sessionUp = row.tunnelUp;
        tunnel.failureText = failure;
        // Changed only after the first start, which needs a readable certificate to succeed. From
        // here on each probe before a restart fails, so no new client is started.
        rig.probe.certificate = { RdpCertificate::Status::Unreachable, {}, {} };
        rig.starter.onEnd({ 131, false, lost });
        // Lets at most one hour of timer time pass and stops at the first box. The limit turns a
        // flow that never gives up into a failure instead of an endless loop.
        ASSERT_TRUE(rig.timers.runUntil([&] { return !rig.boxes.shown.empty(); }, 3600000));
        EXPECT_EQ(rig.starter.starts, 1) << "probes only, no login while nothing answers";
        // At least two: the notice itself and the empty one that removes it. This also makes
        // front() and back() valid to read.
        ASSERT_GE(rig.view.lineNotices.size(), 2);
        EXPECT_EQ(rig.view.lineNotices.front(), row.notice);
        EXPECT_EQ(rig.view.lineNotices.back(), QString()) << "gone once the restarts gave up";
        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        EXPECT_EQ(rig.boxes.shown[0].text, row.box);
    }
    {
        // The tunnel lost its session to a silent line: said at once.
        Rig rig;
        rig.choose(QStringLiteral("pc-aan"));
        rig.flow.cmdVerbinden_Click();
        auto &tunnel = static_cast<FakeTunnel &>(rig.tunnels.RDPTunnel());
        tunnel.sessionUp = false;
        // The clock is not moved in this part, so the notice has to come from handling the
        // client's end and not from a later timer. It is still up, so no empty notice follows and
        // no box appears.
        tunnel.lineWentSilent = true;
        rig.starter.onEnd({ 131, false, lost });
        EXPECT_EQ(rig.view.lineNotices, QStringList { TakeoverFlow::schoolAwayText() });
        EXPECT_TRUE(rig.boxes.shown.empty());
    }
    // The cause in Dutch; libssh's own words only in debug mode.
    const QString plain = TakeoverFlow::schoolGoneText(failure, false);
    EXPECT_TRUE(plain.contains(QLatin1String("Oorzaak: er kwam niet op tijd antwoord.")))
        << plain.toStdString();
    EXPECT_FALSE(plain.contains(QLatin1String("Timeout connecting"))) << plain.toStdString();
    EXPECT_TRUE(plain.contains(QLatin1String("'Verversen'")));
    EXPECT_TRUE(TakeoverFlow::schoolGoneText(failure, true).contains(failure));
}

// A typed user name the client cannot take: the box says which characters and
// where to type it again, and nothing starts.
TEST(TakeoverFlow, AnUnusableUserNameIsExplainedAndNothingStarts)
{
    for (const QString &user : { QStringLiteral("juf\tanna"), QString(257, u'a') }) {
        Rig rig;
        rig.view.login = WorkstationLogin { user, MaskedSecret(QStringLiteral("Geh3im!")) };
        rig.choose(QStringLiteral("pc-aan"));
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.starter.starts, 0);
        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        const QString &text = rig.boxes.shown[0].text;
        EXPECT_TRUE(text.contains(QLatin1String("langer dan 256 tekens"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("onzichtbaar teken"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("'Aanmelden op werkstation'")))
            << text.toStdString();
    }
}

// Values from the table and the dialog end up in a command line, where a leading dash or a blank
// could make them an option of their own. Names and hardware addresses are checked before the
// dialog, so those rows expect 0 dialog starts. The network address is first known when the dialog
// returns, so those rows expect 1, but still no tunnel.
TEST(TakeoverFlow, ServerValuesThatCouldChangeAnArgumentAreRefusedBeforeAnythingStarts)
{
    struct Row {
        const char *name;
        const char *mac;
        const char *ip;
        QString box;
        int wakeStarts;
    };
    // The row with dashes in its hardware address also shows that this notation is accepted: it
    // gets as far as the dialog and is refused only for the network address.
    const Row rows[] = {
        { "-pc", "00:11:22:33:44:02", "127.0.0.2", TakeoverFlow::unsafeNameText(), 0 },
        { "pc;reboot", "00:11:22:33:44:02", "127.0.0.2", TakeoverFlow::unsafeNameText(), 0 },
        { "pc/x", "00:11:22:33:44:02", "127.0.0.2", TakeoverFlow::unsafeNameText(), 0 },
        { "pc-aan", "00:11 /p:x", "127.0.0.2", TakeoverFlow::unsafeMacText(), 0 },
        { "pc-aan", "00:11:22:33:44:02&a=b", "127.0.0.2", TakeoverFlow::unsafeMacText(), 0 },
        { "pc-aan", "00-11-22-33-44-02", "-oProxyCommand=x", TakeoverFlow::unsafeAddressText(), 1 },
        { "pc-aan", "00:11:22:33:44:02", "127.0.0.2 /u:x", TakeoverFlow::unsafeAddressText(), 1 },
    };
    for (const Row &row : rows) {
        Rig rig;
        // Replaces the whole table by one workstation that is on, so the name is found and only
        // the form of the values can cause the refusal.
        rig.entries = { { QLatin1String(row.mac), QLatin1String(row.name), {},
            QStringLiteral("geen"), 2 } };
        rig.view.line = QLatin1String(row.name) + QStringLiteral(" (x)");
        rig.wake.ip = QLatin1String(row.ip);
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.boxTexts(), QStringList { row.box })
            << row.name << " " << row.mac << " " << row.ip;
        EXPECT_EQ(rig.wake.starts, row.wakeStarts) << row.name;
        EXPECT_EQ(rig.rdp(), nullptr) << "no tunnel for " << row.name << " " << row.ip;
        EXPECT_EQ(rig.starter.starts, 0);
    }
}

// The second press comes from inside the dialog of the first, when isRunning() is true. It has to
// return at once; otherwise it would open a dialog that calls the same hook again, without end.
TEST(TakeoverFlow, SecondPressWhileATakeoverRunsDoesNothing)
{
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.wake.during = [&rig] {
        EXPECT_TRUE(rig.flow.isRunning());
        rig.flow.cmdVerbinden_Click();
    };
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.wake.starts, 1);
    EXPECT_EQ(rig.starter.starts, 1);
    // The mark is cleared when the takeover ends, or the button would stay dead.
    EXPECT_FALSE(rig.flow.isRunning());
}

// Something listening on the local port is not enough: it must be this program's tunnel, on that
// port, with no listener of another or unknown account there. In each row one of these fails. The
// flow must then stop before it reads a certificate or asks for a password, and it reports the
// same tunnel failure for all four.
TEST(TakeoverFlow, ClientStartsOnlyWhenTheListenerIsOurOwnTunnel)
{
    struct Row {
        const char *what;
        std::function<void(Rig &)> arrange;
    };
    const Row rows[] = {
        // Another account bound the port first: our tunnel failed, theirs listens.
        { "other account listens, ours does not",
            [](Rig &rig) {
                rig.listenAtAttempt = 99;
                rig.table.add(40000, TcpState::Listen, CurrentUserId() + 1);
                // Called for its effect: it makes the tunnel, so that rdp() is not null when the
                // hook is set on the next line. The other rows do the same.
                rig.tunnels.RDPTunnel();
                rig.rdp()->onStart = [&rig](int, int) { rig.rdp()->listening = false; };
            } },
        // Ours reports a port of its own, someone listens on PCpoort.
        { "our tunnel listens elsewhere",
            [](Rig &rig) {
                rig.tunnels.RDPTunnel();
                rig.rdp()->onStart = [&rig](int port, int) {
                    rig.table.add(static_cast<quint16>(port));
                    // For port 40000 the tunnel reports 40007, while the table shows a listener on
                    // 40000 itself.
                    rig.rdp()->listeningPort = port + 7;
                };
            } },
        // Ours listens, and another account listens on the same port too.
        { "a second listener of another account",
            [](Rig &rig) {
                rig.tunnels.RDPTunnel();
                rig.rdp()->onStart = [&rig](int port, int) {
                    rig.table.add(static_cast<quint16>(port));
                    // Pushed straight into the rows, so it stands beside the first listener on the
                    // same port instead of replacing it.
                    rig.table.rows.push_back({ TcpState::Listen, 0, static_cast<quint16>(port), 0,
                        0, CurrentUserId() + 1 });
                };
            } },
        // The table does not say whose the listener is.
        { "owner unknown",
            [](Rig &rig) {
                rig.tunnels.RDPTunnel();
                rig.rdp()->onStart = [&rig](int port, int) {
                    rig.table.add(static_cast<quint16>(port), TcpState::Listen, -1);
                };
            } },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.choose(QStringLiteral("pc-aan"));
        // Before the click, because the hooks must be in place when the flow starts the tunnel.
        row.arrange(rig);
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.starter.starts, 0) << row.what;
        EXPECT_EQ(rig.view.loginAsked, 0) << row.what;
        EXPECT_TRUE(rig.probe.ports.empty()) << row.what;
        EXPECT_EQ(rig.boxTexts(),
            QStringList { TunnelManager::TunnelFailureText() + TunnelManager::closingAdvice() })
            << row.what;
    }
}

// A first connection stores the fingerprint without asking, and later ones must show the same. The
// pin belongs to the school's server and the workstation together; the local tunnel port plays no
// part. The four clicks in turn are a first use, another local port, another school with a
// workstation of the same name, and the first school again.
TEST(TakeoverFlow, CertificateIsPinnedPerWorkstationOnFirstUseAndThenRequired)
{
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 1);
    EXPECT_TRUE(rig.view.trustQuestions.isEmpty());
    const QByteArray ours
        = "ssh.school.nl/pc-aan sha256 " + FakeCertificateProbe::print('a').toLatin1() + '\n';
    EXPECT_EQ(rig.pins(), ours);
    // In Qt's permission flags the last two hex digits are those of the group and of others, so
    // this demands that only the owner has access to the file.
    EXPECT_EQ(QFile(PinStorePath(rig.state.DataDir)).permissions() & 0x0077, 0);

    // Another local port next time: the same pin, no question.
    rig.table.add(40000, TcpState::Established);
    rig.ports.refresh();
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 2);
    EXPECT_TRUE(rig.view.trustQuestions.isEmpty());
    EXPECT_TRUE(rig.starter.args.contains(
        QStringLiteral("/cert:deny,fingerprint:sha256:") + FakeCertificateProbe::print('a')));

    // Another school with a pc-aan of its own: another workstation, pinned
    // beside the first; going back asks nothing either.
    rig.session.server = QStringLiteral("Andere.School.NL.");
    rig.session.sshPort = 2022;
    rig.probe.certificate.fingerprint = FakeCertificateProbe::print('c');
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 3);
    EXPECT_TRUE(rig.view.trustQuestions.isEmpty());
    // The first line must still be there unchanged, with the new one after it.
    EXPECT_EQ(rig.pins(),
        ours + "[andere.school.nl]:2022/pc-aan sha256 "
            + FakeCertificateProbe::print('c').toLatin1() + '\n');
    rig.session.server = QStringLiteral("ssh.school.nl");
    rig.session.sshPort = 22;
    rig.probe.certificate.fingerprint = FakeCertificateProbe::print('a');
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 4);
    EXPECT_TRUE(rig.view.trustQuestions.isEmpty());
}

// The store holds a different fingerprint for pc-aan, so the user has to decide, and the question
// shows both fingerprints. A refusal leaves the store byte for byte as it was and starts nothing;
// it gives no box either, as the user made that choice. Trust replaces the old line, stores the
// new fingerprint and lets the takeover go on.
TEST(TakeoverFlow, ChangedCertificateStartsNothingUnlessTheUserTrustsIt)
{
    const QByteArray old = "pc-aan sha256 " + FakeCertificateProbe::print('b').toLatin1() + '\n';
    for (const bool trust : { false, true }) {
        Rig rig;
        writeBytes(PinStorePath(rig.state.DataDir), old);
        rig.view.trustAnswer = trust;
        rig.choose(QStringLiteral("pc-aan"));
        rig.flow.cmdVerbinden_Click();

        ASSERT_EQ(rig.view.trustQuestions.size(), 1);
        const QString question = rig.view.trustQuestions[0];
        EXPECT_TRUE(question.contains(QLatin1String("pc-aan")));
        EXPECT_TRUE(question.contains(FakeCertificateProbe::print('a')));
        EXPECT_TRUE(question.contains(FakeCertificateProbe::print('b')));
        EXPECT_TRUE(question.contains(QLatin1String("ict-er")));
        EXPECT_EQ(rig.starter.starts, trust ? 1 : 0);
        // The login question comes after the one about the certificate, so no password is asked
        // for a workstation that is not trusted.
        EXPECT_EQ(rig.view.loginAsked, trust ? 1 : 0);
        EXPECT_TRUE(rig.boxes.shown.empty()) << rig.boxTexts().join(QLatin1Char('|')).toStdString();
        // A pin of an earlier version (the name alone) is this school's once trusted.
        EXPECT_EQ(rig.pins(),
            trust ? "ssh.school.nl/pc-aan sha256 " + FakeCertificateProbe::print('a').toLatin1()
                    + '\n'
                  : old);
    }
}

// A first use is accepted without a question, so a store that cannot be read in full must not pass
// for one. In the third row pc-aan has no line at all, yet the flow asks because another line is
// unreadable. Comments and blank lines are not damage. Names and fingerprints are compared without
// regard to case, so the last row is a plain match.
TEST(TakeoverFlow, DamagedStoreIsNeverAFirstUse)
{
    struct Row {
        const char *what;
        QByteArray store;
        bool asked;
        bool started;
    };
    const QString now = FakeCertificateProbe::print('a');
    const Row rows[] = {
        { "own line cut short", "pc-aan sha256 aa:aa\n", true, false },
        { "own line without hash name", "PC-AAN " + now.toLatin1() + "\n", true, false },
        { "another line unreadable", "\x01\x02garbage\npc-x sha256 zz\n", true, false },
        { "comments and blank lines only", "# pins\n\n", false, true },
        { "name in other case, same print", "PC-AAN sha256 " + now.toUpper().toLatin1() + "\n",
            false, true },
    };
    for (const Row &row : rows) {
        Rig rig;
        writeBytes(PinStorePath(rig.state.DataDir), row.store);
        rig.choose(QStringLiteral("pc-aan"));
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.view.trustQuestions.size(), row.asked ? 1 : 0) << row.what;
        EXPECT_EQ(rig.starter.starts, row.started ? 1 : 0) << row.what;
        if (row.asked) {
            // The fake view answers no by default, so in these rows the damaged text has to
            // survive.
            EXPECT_EQ(rig.pins(), row.store) << row.what; // not answered: kept as it was
        }
    }

    // A store that cannot be read at all: told, nothing started, nothing asked.
    Rig rig;
    // A directory in the place of the file exists but cannot be read as one, which differs from a
    // store that is not there yet.
    QDir().mkpath(PinStorePath(rig.state.DataDir));
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 0);
    EXPECT_TRUE(rig.view.trustQuestions.isEmpty());
    EXPECT_EQ(
        rig.boxTexts(), QStringList { PinStoreUnreadableText(PinStorePath(rig.state.DataDir)) });
}

// Each failed probe ends the takeover with a box that fits its cause, before a password is asked
// and without storing a pin. The last row is a workstation that does not answer at the first
// takeover: it is reported at once, with none of the restarts a lost session gets.
TEST(TakeoverFlow, WorkstationWithoutNlaOrWithoutACertificateGetsAClearMessage)
{
    struct Row {
        RdpCertificate::Status status;
        QString box;
    };
    for (const Row &row :
        { Row { RdpCertificate::Status::NoNla, TakeoverFlow::noNlaText(QStringLiteral("pc-aan")) },
            Row { RdpCertificate::Status::Failed,
                TakeoverFlow::certificateUnreadableText(QStringLiteral("pc-aan")) },
            Row { RdpCertificate::Status::Unreachable,
                ClientOutcomeText({ ClientOutcome::Kind::NotReachable, 0, {} }) } }) {
        Rig rig;
        // The probe's detail is filled in, yet the expected texts are made without it, so it may
        // not appear in the box outside debug mode.
        rig.probe.certificate = { row.status, {}, QStringLiteral("detail") };
        rig.choose(QStringLiteral("pc-aan"));
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.boxTexts(), QStringList { row.box });
        EXPECT_EQ(rig.starter.starts, 0);
        EXPECT_EQ(rig.view.loginAsked, 0);
        EXPECT_TRUE(rig.pins().isEmpty());
    }
    EXPECT_TRUE(TakeoverFlow::noNlaText(QStringLiteral("pc-aan")).contains(QLatin1String("NLA")));
}

// An exit code alone does not tell whether the workstation accepted the login, so the time the
// client ran counts too. A login is stored only if the box was ticked and the session held long
// enough; then even a kill from outside does not matter. A refused certificate or another failure
// stores nothing.
TEST(TakeoverFlowKeyring, TickedLoginIsStoredOnlyAfterTheWorkstationTookIt)
{
    struct Row {
        const char *what;
        bool ticked;
        ProgramStarter::Ending ending;
        qint64 ranMs;
        bool stored;
    };
    // A session held once the line answered well after the client's start.
    const qint64 held = 2 * ClientSession::kLoginAnsweredMs;
    const Row rows[] = {
        { "closed by the user", true, { 0, false, {} }, held, true },
        { "logged off", true, { 12, false, {} }, held, true },
        { "ended from outside after a session", true, { 0, true, {} }, held, true },
        { "not ticked", false, { 0, false, {} }, held, false },
        // Closed before the workstation can be known to have judged the login.
        { "closed at once", true, { 0, false, {} }, 1000, false },
        { "killed before it said anything", true, { 0, true, {} }, 0, false },
        { "certificate refused", true, { 143, false, {} }, 0, false },
        { "failed otherwise", true, { 200, false, {} }, 0, false },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.view.login->remember = row.ticked;
        takeOverAndEnd(rig, row.ending, row.ranMs);
        EXPECT_EQ(rig.view.loginAsked, 1) << row.what;
        EXPECT_TRUE(rig.view.question.canRemember) << row.what;
        // Nothing is remembered yet, so the box is offered but not ticked beforehand.
        EXPECT_FALSE(rig.view.question.remember) << row.what;
        EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n")) << row.what;
        if (row.stored) {
            EXPECT_EQ(rig.keyring.logins,
                (std::map<QString, QString> { { rememberedKey(), QStringLiteral("Geh3im!") } }))
                << row.what;
        } else {
            EXPECT_TRUE(rig.keyring.logins.empty()) << row.what;
            // An empty keyring could also mean stored and removed again, so the calls are checked
            // as well.
            EXPECT_FALSE(rig.keyring.calls.join(QLatin1Char('|')).contains(QLatin1String("store")))
                << row.what;
        }
    }
    // A refusal stores nothing and asks again, the box ticked.
    Rig rig;
    rig.view.login->remember = true;
    // After 900 ms the refusal leads to a second question. The box keeps the tick the user gave
    // it, though nothing has been stored.
    takeOverAndEnd(rig, { 147, false, refusedLines() }, 900);
    EXPECT_EQ(rig.view.loginAsked, 2);
    EXPECT_TRUE(rig.view.question.remember);
    EXPECT_TRUE(rig.keyring.logins.empty());
}

// The user comes from the profile and the password from the keyring, so no question is needed. As
// with a typed password, it may reach the client through its input only. Debug mode is on so that
// the boxes with the command line are there to be searched.
TEST(TakeoverFlowKeyring, RememberedLoginStartsTheClientWithoutAskingAndOnlyOnItsInput)
{
    Rig rig;
    rig.diagnostics.setDebugMode(true);
    rig.keyring.logins[rememberedKey()] = QStringLiteral("Onthoud3n!");
    takeOverAndEnd(rig, { 0, false, {} });
    EXPECT_EQ(rig.view.loginAsked, 0);
    EXPECT_EQ(rig.starter.input, QByteArray("Onthoud3n!\n"));
    EXPECT_TRUE(rig.starter.args.contains(QStringLiteral("/u:juf.anna")));
    // Read, never written again.
    EXPECT_EQ(rig.keyring.calls, QStringList { QStringLiteral("read ") + rememberedKey() });
    for (const QString &arg : rig.starter.args)
        EXPECT_FALSE(arg.contains(QLatin1String("Onthoud3n!")));
    for (const ShownBox &box : rig.boxes.shown)
        EXPECT_FALSE(box.text.contains(QLatin1String("Onthoud3n!")));
    EXPECT_FALSE(readBytes(rig.session.profilePath).contains("Onthoud3n!"));
    EXPECT_FALSE(readBytes(rig.state.SettingsFile).contains("Onthoud3n!"));
    EXPECT_FALSE(readBytes(PinStorePath(rig.state.DataDir)).contains("Onthoud3n!"));

    // Another workstation and another location are other logins.
    Rig other;
    // Neither key is the one made of this school, server, workstation and user, so the flow finds
    // nothing, asks and leaves the box unticked.
    other.keyring.logins[QStringLiteral("school/pc-uit/juf.anna")] = QStringLiteral("x");
    other.keyring.logins[QStringLiteral("andere/pc-aan/juf.anna")] = QStringLiteral("x");
    takeOverAndEnd(other, { 0, false, {} });
    EXPECT_EQ(other.view.loginAsked, 1);
    EXPECT_FALSE(other.view.question.remember);
}

// The remembered password is tried first without a question, and only its refusal brings one, so
// loginAsked is 1 here where a typed password would make it 2. The old entry is removed at once,
// while the new password waits until its own session has held.
TEST(TakeoverFlowKeyring, RefusedRememberedLoginIsForgottenAndAskedAgainWithTheBoxTicked)
{
    Rig rig;
    rig.keyring.logins[rememberedKey()] = QStringLiteral("Verlop3n!");
    // The third value is the ticked box, so this answer may be stored later on.
    rig.view.login = WorkstationLogin { QStringLiteral("juf.anna"),
        MaskedSecret(QStringLiteral("N1euw!")), true };
    takeOverAndEnd(rig, { 147, false, refusedLines() }, 900);
    // Asked again at once, not by a box and the next takeover; forgotten only now.
    EXPECT_EQ(rig.view.loginAsked, 1);
    EXPECT_EQ(
        rig.view.question.notice, QStringLiteral("Het werkstation heeft de aanmelding geweigerd."));
    EXPECT_TRUE(rig.view.question.remember);
    EXPECT_TRUE(rig.view.question.canRemember);
    EXPECT_TRUE(rig.boxes.shown.empty()) << rig.boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(rig.keyring.logins.empty());
    ASSERT_EQ(rig.starter.starts, 2);
    EXPECT_EQ(rig.starter.input, QByteArray("N1euw!\n"));

    // The new password is kept once its session held and the user ended it.
    rig.timers.advanceBy(2 * ClientSession::kLoginAnsweredMs);
    rig.starter.onEnd({ 0, false, {} });
    EXPECT_EQ(rig.keyring.logins[rememberedKey()], QStringLiteral("N1euw!"));

    // A refused password the user typed leaves a remembered one alone.
    rig.view.shift = true;
    rig.view.login = WorkstationLogin { QStringLiteral("juf.anna"),
        MaskedSecret(QStringLiteral("tik")), true };
    takeOverAndEnd(rig, { 147, false, refusedLines() }, 900);
    EXPECT_EQ(rig.keyring.logins[rememberedKey()], QStringLiteral("N1euw!"));
}

// Shift brings up the question with the box ticked, because a login is remembered. Clearing it is
// a wish to forget: the entry goes even though this client ended at once, so forgetting does not
// wait for a proven session as storing does.
TEST(TakeoverFlowKeyring, ShiftAsksAnywayAndUntickingForgets)
{
    Rig rig;
    rig.keyring.logins[rememberedKey()] = QStringLiteral("Onthoud3n!");
    rig.view.shift = true;
    rig.view.login = WorkstationLogin { QStringLiteral("juf.anna"),
        MaskedSecret(QStringLiteral("Getypt1")), false };
    takeOverAndEnd(rig, { 0, false, {} });
    EXPECT_EQ(rig.view.loginAsked, 1);
    EXPECT_EQ(rig.view.question.lastUser, QStringLiteral("juf.anna"));
    EXPECT_TRUE(rig.view.question.remember);
    EXPECT_EQ(rig.starter.input, QByteArray("Getypt1\n"));
    EXPECT_TRUE(rig.keyring.logins.empty());

    // Unticked for another name: the login the box was ticked for goes too.
    Rig renamed;
    // Both users have an entry. The box was ticked for juf.anna and the answer is for meester.b,
    // unticked, so both must be gone afterwards.
    renamed.keyring.logins[rememberedKey()] = QStringLiteral("Onthoud3n!");
    renamed.keyring.logins[QStringLiteral("School/ssh.school.nl/pc-aan/meester.b")]
        = QStringLiteral("b");
    renamed.view.shift = true;
    renamed.view.login = WorkstationLogin { QStringLiteral("meester.b"),
        MaskedSecret(QStringLiteral("Getypt1")), false };
    takeOverAndEnd(renamed, { 0, false, {} });
    EXPECT_TRUE(renamed.keyring.logins.empty());
}

// The same workstation and user at another server make another key, so the first school's password
// is neither used nor overwritten. The second round has no profile, as when a server is typed by
// hand; the location is then empty and the key begins with a slash.
TEST(TakeoverFlowKeyring, EachSchoolKeepsItsOwnLoginForAWorkstationOfTheSameName)
{
    const qint64 held = 2 * ClientSession::kLoginAnsweredMs;
    for (const bool typedServer : { false, true }) {
        Rig rig;
        const QString location = typedServer ? QString() : QStringLiteral("School");
        if (typedServer)
            rig.session.profilePath.clear();
        const QString ours = location + QStringLiteral("/ssh.school.nl/pc-aan/juf.anna");
        rig.keyring.logins[ours] = QStringLiteral("Onthoud3n!");
        rig.session.server = QStringLiteral("andere.school.nl");
        rig.view.login = WorkstationLogin { QStringLiteral("juf.anna"),
            MaskedSecret(QStringLiteral("Ander1")), true };
        rig.view.line = QStringLiteral("pc-aan (x)");
        // Done step by step, because takeOverAndEnd() writes the user to the profile and one of
        // the rounds has none.
        rig.flow.cmdVerbinden_Click();
        ASSERT_TRUE(rig.starter.onEnd);
        rig.timers.advanceBy(held);
        rig.starter.onEnd({ 0, false, {} });
        // The other school's pc-aan is another workstation: asked, and kept beside.
        EXPECT_EQ(rig.view.loginAsked, 1) << typedServer;
        EXPECT_EQ(rig.starter.input, QByteArray("Ander1\n")) << typedServer;
        // The whole map is compared: the old entry unchanged, the new one beside it and nothing
        // else.
        EXPECT_EQ(rig.keyring.logins,
            (std::map<QString, QString> { { ours, QStringLiteral("Onthoud3n!") },
                { location + QStringLiteral("/andere.school.nl/pc-aan/juf.anna"),
                    QStringLiteral("Ander1") } }))
            << typedServer;
    }
}

// A keyring that is absent, locked or silent only takes away the remembering. The question says
// why the box cannot be ticked, and the takeover goes on with the typed password and without a
// warning box.
TEST(TakeoverFlowKeyring, WithoutAKeyringTheBoxSaysWhyAndTheTakeoverGoesOn)
{
    for (const QString &why : { LoginKeyring::noKeyringText(), LoginKeyring::lockedText(),
             LoginKeyring::noAnswerText() }) {
        Rig rig;
        rig.keyring.why = why;
        rig.view.login->remember = true; // as a window would never hand it; nothing may come of it
        takeOverAndEnd(rig, { 0, false, {} });
        EXPECT_EQ(rig.view.loginAsked, 1);
        EXPECT_FALSE(rig.view.question.canRemember);
        EXPECT_EQ(rig.view.question.cannotRememberWhy, why);
        EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
        EXPECT_TRUE(rig.boxes.shown.empty()) << rig.boxTexts().join(QLatin1Char('|')).toStdString();
    }
    // No keyring handed in at all.
    Rig none;
    // Built by hand, because the rig puts its fake keyring in the place of a null pointer. The
    // order is that of the rig's own flow, with null where the keyring goes. The rig is declared
    // first and so outlives the flow that refers to its members.
    TakeoverFlow::Services services { none.state, none.session, none.ports, none.tunnels,
        none.waiter, none.diagnostics, none.messages, none.boxes, none.view, none.wake,
        none.starter, [&none]() -> const std::vector<PCEntry> & { return none.entries; },
        QStringLiteral("/opt/kovra"), [&none]() -> RdpCertificateProbe & { return none.probe; },
        nullptr, &none.timers };
    TakeoverFlow flow(services);
    none.choose(QStringLiteral("pc-aan"));
    flow.cmdVerbinden_Click();
    // A null keyring gives the same explanation as a system without one.
    EXPECT_EQ(none.view.question.cannotRememberWhy, LoginKeyring::noKeyringText());
    EXPECT_EQ(none.starter.input, QByteArray("Geh3im!\n"));
}
