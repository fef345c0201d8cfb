/*
 * Runs TunnelManager against fakes and checks the text it returns, the boxes it shows and the
 * calls it makes on its tunnels. A typical test starts a tunnel, puts a row in the fake port
 * table, refreshes the port list, prepares a reply for the test page and then calls CheckTunnel.
 * An empty result means the tunnel may be used; otherwise the result is the message, and its box
 * adds the closing advice where a test expects that. The refresh has to follow a change to the
 * table, since the manager judges by what the last refresh saw.
 */
#include "tunnel/TunnelManager.h"

#include "common/FlowRig.h"
#include "core/MessageText.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Replies are looked up by full address, so the port here must be the one listeningWebTunnel adds
// to the table.
const QString kTestUrl = QStringLiteral("http://localhost:40001/rdp/test.php");

// A fresh Rig per case keeps the boxes, tunnels and replies of one case out of the next.
struct Rig : FlowRig {
    Rig()
    {
        // The time a reply takes passes on the waiter's clock, so a fetch of 12 seconds costs the
        // test nothing.
        inet1.advanceClock = [this](qint64 ms) { waiter.advance(ms); };
        // Later tests compare against these values, such as port 2222 and the password, to see
        // which login a tunnel was given.
        session.server = QStringLiteral("school.example");
        session.sshPort = 2222;
        session.password.set(QStringLiteral("geheim"));
    }

    // A web tunnel that listens and whose port the last refresh saw listening.
    FakeTunnel &listeningWebTunnel()
    {
        // Starting alone is not enough: the table row and the refresh make the port count as
        // listening. The returned tunnel is the first one made, so call this before another tunnel
        // exists in the rig.
        tunnels.StartPHPTunnel(session.webPort);
        table.add(40001);
        ports.refreshAfterPendingEvents();
        return *made.at(0);
    }
};

} // namespace

TEST(TunnelManager, TestPageRepliesTable)
{
    const QString advice = TunnelManager::closingAdvice();
    struct Row {
        QString reply;
        bool resultEmpty;
        MessageIcon icon; // None: no box
        QString text;
    };
    // Spaces around the reply are ignored, but a line break or capitals make "ok" an unknown
    // answer, which is reported as missing files. "off" blocks with a standard text or with the
    // text after the comma. "msg" shows its text and still passes, so a box does not by itself
    // mean failure.
    const std::vector<Row> rows = {
        { QStringLiteral("ok"), true, MessageIcon::None, {} },
        { QStringLiteral("  ok  "), true, MessageIcon::None, {} },
        { QStringLiteral("ok\n"), false, MessageIcon::Warning,
            TunnelManager::missingFilesText() + advice },
        { QStringLiteral("ok\r\n"), false, MessageIcon::Warning,
            TunnelManager::missingFilesText() + advice },
        { QStringLiteral("OK"), false, MessageIcon::Warning,
            TunnelManager::missingFilesText() + advice },
        { QStringLiteral("off"), false, MessageIcon::Warning,
            QStringLiteral("De afstandsbediening op deze vestiging is uitgeschakeld.") },
        { QStringLiteral("off,Vandaag niet."), false, MessageIcon::Warning,
            QStringLiteral("Vandaag niet.") },
        { QStringLiteral("msg,Onderhoud om 18:00."), true, MessageIcon::Information,
            QStringLiteral("Onderhoud om 18:00.") },
        { QStringLiteral("msg"), true, MessageIcon::Information, QString() },
        { QStringLiteral("<html>Not Found</html>"), false, MessageIcon::Warning,
            TunnelManager::missingFilesText() + advice },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.listeningWebTunnel();
        rig.inet1.replies[kTestUrl] = FakePageFetcher::Reply::of(row.reply);
        const QString result = rig.tunnels.CheckTunnel(QStringLiteral("php"));
        SCOPED_TRACE(row.reply.toStdString());
        EXPECT_EQ(result.isEmpty(), row.resultEmpty);
        if (row.icon == MessageIcon::None) {
            EXPECT_TRUE(rig.boxes.shown.empty());
            continue;
        }
        // Stops the test here when there is no box, because the next lines read the first element.
        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        EXPECT_EQ(rig.boxes.shown[0].icon, row.icon);
        EXPECT_EQ(rig.boxes.shown[0].title, QStringLiteral("Afstandsbediening"));
        EXPECT_EQ(rig.boxes.shown[0].text, row.text);
        // One restore goes with the one box.
        EXPECT_EQ(rig.restores, 1);
    }
}

TEST(TunnelManager, AltPathAsksTheTestPage)
{
    Rig rig;
    // The alternative path comes between rdp/ and test.php and brings its own slash. The reply is
    // stored under that address, so a check that ignored the path would miss it.
    rig.state.altPath = QStringLiteral("test/");
    rig.listeningWebTunnel();
    rig.inet1.replies[QStringLiteral("http://localhost:40001/rdp/test/test.php")]
        = FakePageFetcher::Reply::of(QStringLiteral("ok"));
    EXPECT_TRUE(rig.tunnels.CheckTunnel(QStringLiteral("php")).isEmpty());
}

TEST(TunnelManager, RefusedLocalPortIsReportedAsBlocked)
{
    Rig rig;
    rig.listeningWebTunnel();
    // The list of states lacks the 4 that the "empty reply" cases in the other tests have. With it
    // the outcome is the general tunnel failure, without it the blocked text.
    rig.inet1.replies[kTestUrl] = { QString(), { 3, 9, 10 }, 0, QStringLiteral("refused") };
    const QString result = rig.tunnels.CheckTunnel(QStringLiteral("php"));
    // The caller gets the bare text; the closing advice is added for the box alone.
    EXPECT_EQ(result, TunnelManager::blockedText());
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(
        rig.boxes.shown[0].text, TunnelManager::blockedText() + TunnelManager::closingAdvice());
}

TEST(TunnelManager, NoResponseNamesTheCauseOnlyInDebugMode)
{
    struct Row {
        qint64 takesMs;
        bool debug;
        QString cause;
    };
    // The time the failed fetch took decides which cause is named: 3 seconds points to the
    // password, 12 seconds to the server address. Without debug mode the user gets just the
    // general text.
    const std::vector<Row> rows = {
        { 3000, true, QStringLiteral("incorrect wachtwoord") },
        { 12000, true, QStringLiteral("incorrect serveradres") },
        { 3000, false, QString() },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.diagnostics.setDebugMode(row.debug);
        rig.listeningWebTunnel();
        rig.inet1.replies[kTestUrl]
            = { QString(), { 3, 4, 9, 10 }, row.takesMs, QStringLiteral("empty reply") };
        const QString result = rig.tunnels.CheckTunnel(QStringLiteral("php"));
        EXPECT_EQ(result, TunnelManager::TunnelFailureText());
        // Looks at the last box, since debug mode may show others before the failure itself.
        const ShownBox &last = rig.boxes.shown.back();
        EXPECT_EQ(last.text, TunnelManager::TunnelFailureText() + TunnelManager::closingAdvice());
        // The cause may stand in any of the boxes, so they are all searched.
        bool causeShown = false;
        for (const ShownBox &box : rig.boxes.shown)
            causeShown = causeShown || (!row.cause.isEmpty() && box.text.contains(row.cause));
        EXPECT_EQ(causeShown, row.debug) << row.takesMs;
    }
}

TEST(TunnelManager, TunnelNotListeningWritesTheErrorFileAndFails)
{
    Rig rig;
    // Nothing was started here: CheckTunnel makes the web tunnel itself, finds that it does not
    // listen, has it write its last error to the named file and gives up before fetching a page.
    const QString result = rig.tunnels.CheckTunnel(QStringLiteral("php"));
    EXPECT_EQ(result, TunnelManager::TunnelFailureText());
    ASSERT_EQ(rig.made.size(), 1u);
    EXPECT_TRUE(
        rig.made[0]->calls.contains(QStringLiteral("WriteLastError Laatste foutmelding.xml")));
    EXPECT_TRUE(rig.inet1.urls.isEmpty());
}

TEST(TunnelManager, PortNotSeenListeningFailsWithoutFetching)
{
    Rig rig;
    // The tunnel was started, yet the check still fails: the port list has to confirm the listener
    // before a page is asked for.
    rig.tunnels.StartPHPTunnel(40001);
    rig.ports.refreshAfterPendingEvents(); // the table holds no row for 40001
    EXPECT_EQ(rig.tunnels.CheckTunnel(QStringLiteral("php")), TunnelManager::TunnelFailureText());
    EXPECT_TRUE(rig.inet1.urls.isEmpty());
}

TEST(TunnelManager, ChangedServerKeyGetsItsOwnMessage)
{
    Rig rig;
    FakeTunnel &tunnel = rig.listeningWebTunnel();
    // The fetch fails just as in the general failure, so the flag alone brings the other message.
    // The tunnel's own text is then returned unchanged.
    tunnel.hostKeyChanged = true;
    tunnel.failureText = QStringLiteral("De identiteit van de schoolserver is veranderd.");
    rig.inet1.replies[kTestUrl]
        = { QString(), { 3, 4, 9, 10 }, 100, QStringLiteral("empty reply") };
    EXPECT_EQ(rig.tunnels.CheckTunnel(QStringLiteral("php")), tunnel.failureText);
    EXPECT_EQ(rig.boxes.shown.back().text, tunnel.failureText + TunnelManager::closingAdvice());
}

// A refused password is the whole message, and it says where that password
// came from: slow internet and firewalls would contradict it.
TEST(TunnelManager, ARefusedPasswordIsNamedAloneWithWhereItCameFrom)
{
    const QString stored = TunnelManager::passwordRefusedText(true);
    const QString typed = TunnelManager::passwordRefusedText(false);
    struct Row {
        const char *name;
        bool refused;
        bool listening;
        bool passwordStored;
        QString reply;
        QString expected;
    };
    // The refusal decides the message whether the tunnel still listens or has stopped, and
    // passwordStored chooses between the two texts. The last row shows the order of the checks: a
    // page that answers "ok" passes despite the flag.
    const std::vector<Row> rows = {
        { "refused, fetch fails", true, true, true, QString(), stored },
        { "refused, tunnel stopped", true, false, true, QString(), stored },
        { "refused typed password", true, true, false, QString(), typed },
        { "not refused, fetch fails", false, true, true, QString(),
            TunnelManager::TunnelFailureText() },
        { "not refused, tunnel stopped", false, false, false, QString(),
            TunnelManager::TunnelFailureText() },
        { "refused flag but the page answers", true, true, true, QStringLiteral("ok"), QString() },
    };
    // Each text must point to the place where that password can be changed: the options for a
    // stored one, the password prompt for a typed one.
    EXPECT_TRUE(stored.contains(QLatin1String("'Opties'")));
    EXPECT_FALSE(typed.contains(QLatin1String("Opties")));
    EXPECT_TRUE(typed.contains(QLatin1String("'Wachtwoord opgeven'")));
    for (const QString &text : { stored, typed })
        EXPECT_FALSE(text.contains(QLatin1String("firewall"))) << text.toStdString();
    for (const Row &row : rows) {
        Rig rig;
        rig.session.passwordStored = row.passwordStored;
        FakeTunnel *tunnel = nullptr;
        if (row.listening) {
            tunnel = &rig.listeningWebTunnel();
        } else {
            // Asking for the web tunnel creates it without starting it, which gives the stopped
            // case. The cast holds because the rig makes fakes.
            tunnel = &static_cast<FakeTunnel &>(rig.tunnels.WebTunnel());
        }
        tunnel->passwordRefused = row.refused;
        if (row.reply.isEmpty())
            rig.inet1.replies[kTestUrl]
                = { QString(), { 3, 4, 9, 10 }, 100, QStringLiteral("empty reply") };
        else
            rig.inet1.replies[kTestUrl] = FakePageFetcher::Reply::of(row.reply);
        EXPECT_EQ(rig.tunnels.CheckTunnel(QStringLiteral("php")), row.expected) << row.name;
        // A passing row expects no message, and back() on an empty list would be undefined.
        if (!row.expected.isEmpty()) {
            EXPECT_EQ(rig.boxes.shown.back().text, row.expected + TunnelManager::closingAdvice())
                << row.name;
        }
    }
    // The remote desktop's tunnel keeps its own text.
    Rig rig;
    // The flag is set on a tunnel that was never started, and the answer is still the general
    // text.
    static_cast<FakeTunnel &>(rig.tunnels.RDPTunnel()).passwordRefused = true;
    EXPECT_EQ(rig.tunnels.CheckTunnel(QStringLiteral("rdp")), TunnelManager::TunnelFailureText());
}

TEST(TunnelManager, RdpCheckPassesOnlyOurOwnListenerAndOtherKindsAreSilent)
{
    Rig rig;
    // Before a start there is no listener of our own, so the check has to fail.
    EXPECT_EQ(rig.tunnels.CheckTunnel(QStringLiteral("rdp")), TunnelManager::TunnelFailureText());
    rig.tunnels.StartRDPTunnel(40000, QStringLiteral("10.0.0.5"));
    rig.table.add(40000);
    rig.ports.refreshAfterPendingEvents();
    // Confirms the set-up first, so that a failing check below cannot be blamed on the port list.
    EXPECT_TRUE(rig.ports.isListening(40000));
    EXPECT_TRUE(rig.tunnels.CheckTunnel(QStringLiteral("rdp")).isEmpty());
    // The failed check above may have left boxes, so the count is compared with this one and not
    // with zero. "web" is not a kind that CheckTunnel tests, as the web tunnel goes by "php"; such
    // a name passes without a message.
    const size_t boxes = rig.boxes.shown.size();
    EXPECT_TRUE(rig.tunnels.CheckTunnel(QStringLiteral("web")).isEmpty());
    EXPECT_EQ(rig.boxes.shown.size(), boxes);
}

TEST(TunnelManager, StartingAListeningTunnelRestartsItWithTheCurrentLogin)
{
    Rig rig;
    rig.tunnels.StartPHPTunnel(40001);
    FakeTunnel &tunnel = *rig.made.at(0);
    EXPECT_EQ(tunnel.targetHost, QStringLiteral("localhost"));
    EXPECT_EQ(tunnel.targetPort, 80);
    EXPECT_EQ(tunnel.sshServerPort, 2222);
    EXPECT_EQ(tunnel.loginName, QStringLiteral("rdpuser"));
    // Changed between two starts on the same port. The second start must pick up both values,
    // which it can do only by restarting the tunnel.
    rig.session.password.set(QStringLiteral("nieuw"));
    rig.session.sshPort = 22;
    const size_t sleepsBefore = rig.waiter.sleeps.size();
    rig.tunnels.StartPHPTunnel(40001);
    // The order counts: the old listener has to be stopped and shut down before the same port can
    // be opened again.
    EXPECT_EQ(tunnel.calls,
        (QStringList { QStringLiteral("StartListening 40001"), QStringLiteral("StopListening"),
            QStringLiteral("Shutdown 1000"), QStringLiteral("StartListening 40001") }));
    EXPECT_GT(rig.waiter.sleeps.size(), sleepsBefore); // the pause between stop and start
    EXPECT_EQ(tunnel.loginPassword, QStringLiteral("nieuw"));
    EXPECT_EQ(tunnel.sshServerPort, 22);
}

TEST(TunnelManager, ATunnelThatWillNotStopKeepsRunningUnchanged)
{
    Rig rig;
    rig.tunnels.StartRDPTunnel(40000, QStringLiteral("10.0.0.5"));
    FakeTunnel &tunnel = *rig.made.at(0);
    EXPECT_EQ(tunnel.targetPort, 3389);
    // From here on the stop fails, so the second start has to be given up before it changes
    // anything.
    tunnel.stopSucceeds = false;
    rig.session.password.set(QStringLiteral("ander"));
    rig.tunnels.StartRDPTunnel(40000, QStringLiteral("10.0.0.6"));
    // One start in total, and no shutdown: the tunnel that would not stop is left running with the
    // login it had.
    EXPECT_EQ(tunnel.starts, 1);
    EXPECT_FALSE(tunnel.calls.contains(QStringLiteral("Shutdown 1000")));
    EXPECT_EQ(tunnel.loginPassword, QStringLiteral("geheim"));
    // The start's request goes whole or not at all: the running tunnel keeps its target too.
    EXPECT_EQ(tunnel.targetHost, QStringLiteral("10.0.0.5"));
}

TEST(TunnelManager, ClosingATunnelThatNeverStartedOnlyShutsDown)
{
    Rig rig;
    // RDPTunnel() creates the tunnel on request. As it does not listen, StopListening is skipped,
    // while Shutdown is called anyway.
    rig.tunnels.CloseTunnel(rig.tunnels.RDPTunnel());
    ASSERT_EQ(rig.made.size(), 1u);
    EXPECT_EQ(rig.made[0]->calls, QStringList { QStringLiteral("Shutdown 1000") });
}

TEST(TunnelManager, ClosingAllClosesOnlyTheTunnelsThatWereMade)
{
    Rig rig;
    // Closing must look at the tunnels without creating them, although asking for one through its
    // getter would do so.
    rig.tunnels.CloseExistingTunnels();
    EXPECT_TRUE(rig.made.empty());

    rig.tunnels.StartRDPTunnel(40000, QStringLiteral("10.0.0.5"));
    rig.tunnels.CloseExistingTunnels();
    // Still one tunnel: closing the RDP tunnel did not bring a web tunnel into being.
    ASSERT_EQ(rig.made.size(), 1u);
    EXPECT_EQ(rig.made[0]->calls,
        (QStringList { QStringLiteral("StartListening 40000"), QStringLiteral("StopListening"),
            QStringLiteral("Shutdown 1000") }));
}

// The takeover may move the RDP end past a port taken since the connection
// was made: the check follows the port the tunnel was started on.
TEST(TunnelManager, RdpCheckJudgesThePortTheTunnelWasStartedOn)
{
    Rig rig;
    // Started on 40005 while the table lists 40000. A check that looked at 40000 would pass here,
    // so the failure shows which port is judged.
    rig.tunnels.StartRDPTunnel(40005, QStringLiteral("10.0.0.5"));
    rig.table.add(40000);
    rig.ports.refreshAfterPendingEvents();
    EXPECT_EQ(rig.tunnels.CheckTunnel(QStringLiteral("rdp")), TunnelManager::TunnelFailureText());

    // With a row for the tunnel's real port the same check passes; the row for 40000 makes no
    // difference.
    rig.table.add(40005);
    rig.ports.refreshAfterPendingEvents();
    EXPECT_TRUE(rig.tunnels.CheckTunnel(QStringLiteral("rdp")).isEmpty());
}

TEST(TunnelManager, TrimSpacesKeepsLineBreaksAndTabs)
{
    // The two leading spaces and the last one go. The tab then stops the trimming, so the space
    // before it stays as well: "ok", a space and a tab remain.
    EXPECT_EQ(TrimSpaces(QStringLiteral("  ok \t ")), QStringLiteral("ok \t"));
    EXPECT_EQ(TrimSpaces(QStringLiteral("\nok ")), QStringLiteral("\nok"));
}

TEST(TunnelManager, ConnectionsTheTunnelTurnedAwayShowInDebugModeOnly)
{
    for (const bool debug : { true, false }) {
        Rig rig;
        rig.diagnostics.setDebugMode(debug);
        rig.tunnels.StartRDPTunnel(40000, QStringLiteral("10.0.0.5"));
        rig.table.add(40000);
        rig.ports.refreshAfterPendingEvents();
        const QString notice = QStringLiteral("Verbinding van 127.0.0.1:5000 geweigerd: die hoort "
                                              "bij een ander gebruikersaccount (uid 65534).");
        // The fake hands these out as connections it turned away. They are information and do not
        // make the check fail, so the result is empty in both modes.
        rig.made.at(0)->notices = { notice };
        SCOPED_TRACE(debug);
        EXPECT_TRUE(rig.tunnels.CheckTunnel(QStringLiteral("rdp")).isEmpty());
        if (debug) {
            ASSERT_EQ(rig.boxes.shown.size(), 1u);
            // Compares the end of the text, which leaves room for an introduction before the
            // notice.
            EXPECT_TRUE(rig.boxes.shown[0].text.endsWith(notice))
                << rig.boxes.shown[0].text.toStdString();
        } else {
            EXPECT_TRUE(rig.boxes.shown.empty());
        }
        // Shown once: the tunnel's list was taken.
        EXPECT_TRUE(rig.made.at(0)->notices.isEmpty());
    }
}

// Someone listening on PCpoort is not enough: the client would give its login
// to whoever that is.
TEST(TunnelManager, RdpCheckRefusesAListenerThatIsNotOurTunnel)
{
    struct Row {
        const char *what;
        std::function<void(Rig &, FakeTunnel &)> arrange;
    };
    // One more than our own id, so it is sure to be a different account whoever runs the test.
    const qint64 other = CurrentUserId() + 1;
    // Each row leaves port 40000 listening but breaks the proof that our tunnel is the listener. A
    // row added without an owner counts as our own account.
    const Row rows[] = {
        { "our tunnel failed, another account listens",
            [other](Rig &rig, FakeTunnel &tunnel) {
                tunnel.listening = false;
                rig.table.add(40000, TcpState::Listen, other);
            } },
        { "our tunnel listens on another port",
            [](Rig &rig, FakeTunnel &tunnel) {
                // The port has a listener of our own account, yet the tunnel reports another port,
                // so the same owner is not enough.
                tunnel.listeningPort = 40007;
                rig.table.add(40000);
            } },
        { "another account listens on all addresses too",
            [other](Rig &rig, FakeTunnel &) {
                rig.table.add(40000);
                // Added by hand because this row needs an address: 0 means all addresses, which
                // includes loopback. Our own row is there too, so one foreign listener that could
                // receive the client spoils the check.
                rig.table.rows.push_back({ TcpState::Listen, 0, 40000, 0, 0, other });
            } },
        { "the table gives no owner",
            [](Rig &rig, FakeTunnel &) { rig.table.add(40000, TcpState::Listen, -1); } },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.tunnels.StartRDPTunnel(40000, QStringLiteral("10.0.0.5"));
        row.arrange(rig, *rig.made.at(0));
        rig.ports.refreshAfterPendingEvents();
        // Makes sure the port does count as listening, so the failure that follows comes from who
        // listens and not from a missing row.
        EXPECT_TRUE(rig.ports.isListening(40000)) << row.what;
        EXPECT_EQ(
            rig.tunnels.CheckTunnel(QStringLiteral("rdp")), TunnelManager::TunnelFailureText())
            << row.what;
    }
    // A listener of another account on another address (not loopback) is no matter.
    Rig rig;
    rig.tunnels.StartRDPTunnel(40000, QStringLiteral("10.0.0.5"));
    rig.table.add(40000);
    // Same port and foreign owner as in the all-addresses case, which fails. Here just the address
    // differs, and a client that connects to loopback cannot reach this listener.
    rig.table.rows.push_back({ TcpState::Listen, 0xC0A80001, 40000, 0, 0, other });
    rig.ports.refreshAfterPendingEvents();
    EXPECT_TRUE(rig.tunnels.CheckTunnel(QStringLiteral("rdp")).isEmpty());
}
