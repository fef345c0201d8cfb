/*
 * Runs the connect button's handler, cmdVerbindingMaken_Click, from start to end against fakes for
 * the view, tunnels, page fetcher and message boxes. A test fills the view, the INI files and the
 * canned web replies first, clicks once, and then reads what the fakes and the session recorded.
 * The path goes from the location text to a server, port and password, then to the web tunnel's
 * listening attempts, and last to the workstation list fetched through that tunnel. A failure at
 * each of these steps has its own test, which expects one warning and the buttons enabled again.
 */
#include "location/ConnectFlow.h"

#include "common/FlowRig.h"
#include "location/ConnectView.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>

namespace {

// Answers the flow from fields that a test sets before the click. The on/off flags keep just the
// last state, so a progress bar that ran and stopped looks the same as one that never ran; the
// counters tell whether a call happened at all.
class FakeView final : public ConnectView {
public:
    QString locationText() override { return text; }
    QStringList locationEntries() override { return entries; }
    void setButtonsEnabled(bool enabled) override { buttonsEnabled = enabled; }
    void showBusyFrame() override { busyFrame = true; }
    void hideBusyFrame() override { busyFrame = false; }
    // Counts the prompt before deciding, so a cancelled one counts too. No typedPassword means
    // cancelled, while an empty string still returns a secret, which lets a test take both paths.
    std::optional<MaskedSecret> askPassword() override
    {
        ++prompts;
        if (!typedPassword)
            return std::nullopt;
        return MaskedSecret(*typedPassword);
    }
    void hidePasswordWindow() override { ++passwordHides; }
    void startProgress() override { progressRunning = true; }
    void stopProgress() override { progressRunning = false; }
    void showGreenBanner(bool g) override { green = g; }
    // Counts the calls besides storing the lines, so a test can tell that no window was shown from
    // a window with an empty list.
    void showWorkstations(const QStringList &l, const QString &p) override
    {
        lines = l;
        preselect = p;
        ++workstationWindows;
    }

    QString text;
    QStringList entries;
    bool buttonsEnabled = true;
    bool busyFrame = false;
    std::optional<QString> typedPassword;
    int prompts = 0;
    int passwordHides = 0;
    bool progressRunning = false;
    bool green = false;
    QStringList lines;
    QString preselect;
    int workstationWindows = 0;
};

// Joins the shared fakes with a view and the flow under test. Members are initialised in the order
// they are declared, so view must stay above flow, whose initialiser uses it.
struct Rig : FlowRig {
    FakeView view;
    FakeTunnel *web = nullptr;
    ConnectFlow flow { { state, session, ports, tunnels, inet1, waiter, diagnostics, messages,
        boxes, view } };

    Rig()
    {
        // The web tunnel starts from the second port, which is why the replies below are keyed on
        // 40001.
        state.startPorts = { 40000, 40001 };
        listenAtAttempt = 1;
        // Buttons and busy frame live in the view, so restoring them has to be done here. The hook
        // captures this Rig's address and is valid only as long as that object exists.
        onRestore = [this] {
            view.buttonsEnabled = true;
            view.busyFrame = false;
        };
        tunnels.WebTunnel(); // made first, so web is the web tunnel
        web = made.at(0);
    }

    // Writes a location's INI file, named after the location. The password must be given in its
    // scrambled form, because the flow turns it back into plain text before logging in.
    void profile(
        const QString &name, const QString &server, const QString &scrambled, const QString &port)
    {
        const QString file = state.ProfilesDir + QLatin1Char('/') + name + QStringLiteral(".ini");
        WriteIniValue(file, QStringLiteral("General"), QStringLiteral("ServerPort"), port);
        WriteIniValue(file, QStringLiteral("Servers"), QStringLiteral("S1"), server);
        WriteIniValue(file, QStringLiteral("pws"), QStringLiteral("P1"), scrambled);
    }
    // Prepares both pages the flow reads: the test page, which must answer first, and the list
    // itself. The port is part of each key, so these replies are not found once the web port has
    // moved away from 40001.
    void serverReplies(const QString &list)
    {
        inet1.replies[QStringLiteral("http://localhost:40001/rdp/test.php")]
            = FakePageFetcher::Reply::of(QStringLiteral("ok"));
        inet1.replies[QStringLiteral("http://localhost:40001/rdp/abpclist.php")]
            = FakePageFetcher::Reply::of(list);
    }
    // Matches the whole recorded text. A start is recorded with its port, as in "StartListening
    // 40002", so counting the bare word "StartListening" would give 0.
    int count(const QString &call) const { return static_cast<int>(web->calls.count(call)); }
};

// The first machine is on with nobody logged in, the second is off but can be switched on. PC02 is
// in capitals so that the lowering of names shows in the result.
const QString kList
    = QStringLiteral("00:11:22:33:44:55,PC02,geen,2\n00:11:22:33:44:66,pc01,jan,1\n#\n");

} // namespace

TEST(ConnectFlow, EmptyLocationBoxWarnsAndGivesTheButtonsBack)
{
    Rig rig;
    rig.flow.cmdVerbindingMaken_Click();
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, ConnectFlow::emptyLocationText());
    EXPECT_EQ(rig.boxes.shown[0].title, QStringLiteral("Afstandsbediening"));
    EXPECT_TRUE(rig.view.buttonsEnabled);
    EXPECT_EQ(rig.web->starts, 0);
    // The request timeout is 30 even when the click ends this early.
    EXPECT_EQ(rig.inet1.RequestTimeout(), 30);
}

TEST(ConnectFlow, StoredPasswordConnectsWithoutAskingAndListsWorkstations)
{
    Rig rig;
    rig.profile(QStringLiteral("School"), QStringLiteral("ssh.school.nl"),
        QStringLiteral("3jhkhlp"), QStringLiteral("2222"));
    // LastPC is compared with the name after lowering, so "pc02" finds the record sent as PC02 and
    // its display line becomes the preselected one.
    WriteIniValue(rig.state.ProfilesDir + QStringLiteral("/School.ini"), QStringLiteral("User"),
        QStringLiteral("LastPC"), QStringLiteral("pc02"));
    rig.view.entries = { QStringLiteral("School") };
    rig.view.text = QStringLiteral("school"); // other case than listed
    rig.serverReplies(kList);
    rig.flow.cmdVerbindingMaken_Click();

    EXPECT_EQ(rig.view.prompts, 0);
    // The path has the spelling of the list entry, although the box held "school". LastServer,
    // checked further down, keeps the text as it was typed.
    EXPECT_EQ(rig.session.profilePath, rig.state.ProfilesDir + QStringLiteral("/School.ini"));
    EXPECT_EQ(rig.session.server, QStringLiteral("ssh.school.nl"));
    EXPECT_EQ(rig.session.sshPort, 2222);
    EXPECT_EQ(rig.web->sshServer, QStringLiteral("ssh.school.nl"));
    EXPECT_EQ(rig.web->sshServerPort, 2222);
    EXPECT_EQ(rig.web->loginPassword, QStringLiteral("geheim"));
    // Kept for the next tunnel, but only masked.
    EXPECT_EQ(rig.session.password.reveal(), QStringLiteral("geheim"));
    EXPECT_FALSE(rig.session.password.maskedBytes().contains("geheim"));
    EXPECT_EQ(rig.web->loginName, QStringLiteral("rdpuser"));
    EXPECT_TRUE(rig.boxes.shown.empty());
    ASSERT_EQ(rig.view.workstationWindows, 1);
    EXPECT_EQ(rig.view.lines,
        (QStringList { QStringLiteral("pc02 (staat aan, niemand aangemeld)"),
            QStringLiteral("pc01 (staat uit, kan aan)") }));
    EXPECT_EQ(rig.view.preselect, QStringLiteral("pc02 (staat aan, niemand aangemeld)"));
    // Green because pc01 has state 1: one machine that can be switched on is enough.
    EXPECT_TRUE(rig.view.green);
    EXPECT_FALSE(rig.view.progressRunning);
    EXPECT_TRUE(rig.view.buttonsEnabled);
    EXPECT_EQ(ReadIniValue(
                  rig.state.SettingsFile, QStringLiteral("General"), QStringLiteral("LastServer")),
        QStringLiteral("school"));
    // The reply said "geen"; making the display line changed the user in the stored record as
    // well.
    EXPECT_EQ(rig.flow.PCEntries().at(0).User, QStringLiteral("niemand"));
}

// "Weg" is in the list but has no profile file, so the text itself becomes the host name. The port
// then comes from the settings file, and without a LastPC nothing is preselected.
TEST(ConnectFlow, DeletedProfileIsTakenAsAServerAddressAndAsksThePassword)
{
    Rig rig;
    WriteIniValue(rig.state.SettingsFile, QStringLiteral("General"), QStringLiteral("ServerPort"),
        QStringLiteral("2200"));
    rig.view.entries = { QStringLiteral("Weg") };
    rig.view.text = QStringLiteral("Weg");
    rig.view.typedPassword = QStringLiteral("getypt");
    rig.serverReplies(kList);
    rig.flow.cmdVerbindingMaken_Click();
    EXPECT_EQ(rig.view.prompts, 1);
    EXPECT_EQ(rig.web->sshServer, QStringLiteral("Weg"));
    EXPECT_EQ(rig.web->sshServerPort, 2200);
    EXPECT_EQ(rig.web->loginPassword, QStringLiteral("getypt"));
    EXPECT_EQ(rig.view.workstationWindows, 1);
    EXPECT_EQ(rig.view.preselect, QString());
    // The typed password is never written anywhere.
    EXPECT_FALSE(readBytes(rig.state.SettingsFile).contains("getypt"));
}

// A port that is empty or not a number counts as absent at both levels. With "abc" in the profile
// and nothing in the settings the result is 22; with 443 and 2200 the profile wins.
TEST(ConnectFlow, ServerPortFallsBackToTheSettingsFileThenTwentyTwo)
{
    struct Row {
        const char *profilePort;
        const char *settingsPort;
        int expected;
    };
    for (const Row row : { Row { "", "2200", 2200 }, Row { "abc", "", 22 }, Row { "", "x", 22 },
             Row { "443", "2200", 443 } }) {
        Rig rig;
        // The stored password keeps the flow from asking. typedPassword is not set here, so a
        // prompt would count as cancelled and no tunnel would start.
        rig.profile(QStringLiteral("P"), QStringLiteral("srv"), QStringLiteral("1b"),
            QLatin1String(row.profilePort));
        WriteIniValue(rig.state.SettingsFile, QStringLiteral("General"),
            QStringLiteral("ServerPort"), QLatin1String(row.settingsPort));
        rig.view.entries = { QStringLiteral("P") };
        rig.view.text = QStringLiteral("P");
        rig.serverReplies(kList);
        rig.flow.cmdVerbindingMaken_Click();
        EXPECT_EQ(rig.web->sshServerPort, row.expected)
            << row.profilePort << "/" << row.settingsPort;
    }
}

TEST(ConnectFlow, CancelledOrEmptyPasswordWarnsOnceAndStartsNothing)
{
    // The first value is a cancelled prompt, the second a prompt confirmed with nothing typed.
    // Both must end in the same single warning.
    for (const std::optional<QString> &typed :
        { std::optional<QString>(), std::optional<QString>(QString()) }) {
        Rig rig;
        rig.view.text = QStringLiteral("server.example");
        rig.view.typedPassword = typed;
        rig.flow.cmdVerbindingMaken_Click();
        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        EXPECT_EQ(rig.boxes.shown[0].text, ConnectFlow::noPasswordText());
        EXPECT_TRUE(rig.view.buttonsEnabled);
        EXPECT_FALSE(rig.view.busyFrame);
        EXPECT_EQ(rig.web->starts, 0);
    }
}

TEST(ConnectFlow, PortListeningAtTheThirdAttempt)
{
    Rig rig;
    rig.listenAtAttempt = 3;
    rig.profile(
        QStringLiteral("P"), QStringLiteral("srv"), QStringLiteral("1b"), QStringLiteral("22"));
    rig.view.entries = { QStringLiteral("P") };
    rig.view.text = QStringLiteral("P");
    rig.serverReplies(kList);
    rig.flow.cmdVerbindingMaken_Click();
    EXPECT_EQ(rig.web->starts, 3);
    // Each failed attempt is closed before the next start, and the third, which succeeds, stays
    // open: three starts, two stops.
    EXPECT_EQ(rig.count(QStringLiteral("StopListening")), 2);
    EXPECT_EQ(rig.view.workstationWindows, 1);
}

TEST(ConnectFlow, TenAttemptsThenTheCheckTellsTheUser)
{
    Rig rig;
    // Lies beyond the limit of ten attempts, so the port never starts listening.
    rig.listenAtAttempt = 99;
    rig.view.text = QStringLiteral("srv");
    rig.view.typedPassword = QStringLiteral("x");
    rig.flow.cmdVerbindingMaken_Click();
    EXPECT_EQ(rig.web->starts, 10);
    // The failed attempts stay silent; only the check after the last one shows a box.
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text,
        TunnelManager::TunnelFailureText() + TunnelManager::closingAdvice());
    EXPECT_TRUE(rig.view.buttonsEnabled);
    EXPECT_EQ(rig.view.workstationWindows, 0);
}

TEST(ConnectFlow, WebPortMovesPastATakenPortBeforeTheFirstAttempt)
{
    Rig rig;
    // A connection that merely uses the port makes it taken; it does not have to be a listener.
    rig.table.add(40001, TcpState::Established);
    // The port list has to be read again after the table changes, before the click looks for a
    // free port.
    rig.ports.refresh();
    rig.view.text = QStringLiteral("srv");
    rig.view.typedPassword = QStringLiteral("x");
    rig.flow.cmdVerbindingMaken_Click();
    ASSERT_FALSE(rig.web->calls.isEmpty());
    // Looking at the very first call proves that the port moved before an attempt was made, not
    // after a failed one on 40001.
    EXPECT_EQ(rig.web->calls.first(), QStringLiteral("StartListening 40002"));
    EXPECT_EQ(rig.session.webPort, 40002);
}

TEST(ConnectFlow, ListRepliesThatShowNoWorkstationWindow)
{
    struct Row {
        QString list;
        QString warning;
    };
    const QString ict = QStringLiteral("\r\n\r\nMeld dit aan uw ict-er.");
    // The advice to tell the administrator is added when the reply is empty or lacks its end
    // marker, not when the count is zero. In the last row the second record has three columns,
    // which sets the count to 0 although the first record is good.
    const std::vector<Row> rows = {
        { QString(), ConnectFlow::noDataText() + ict },
        { QStringLiteral("#"), ConnectFlow::noWorkstationsText() },
        { QStringLiteral("aa:bb,pc1,geen,2\n"), ConnectFlow::noMarkerText() + ict },
        { QStringLiteral("aa:bb,pc1,geen,2\naa:cc,pc2,geen\n#"),
            ConnectFlow::noWorkstationsText() },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.view.text = QStringLiteral("srv");
        rig.view.typedPassword = QStringLiteral("x");
        rig.serverReplies(row.list);
        rig.flow.cmdVerbindingMaken_Click();
        SCOPED_TRACE(row.list.toStdString());
        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        EXPECT_EQ(rig.boxes.shown[0].text, row.warning);
        EXPECT_EQ(rig.view.workstationWindows, 0);
        EXPECT_FALSE(rig.view.progressRunning);
        EXPECT_TRUE(rig.view.buttonsEnabled);
        // LastServer is remembered only after a usable list, so a failed connection must leave it
        // empty.
        EXPECT_TRUE(ReadIniValue(
            rig.state.SettingsFile, QStringLiteral("General"), QStringLiteral("LastServer"))
                        .isEmpty());
    }
}
