// "Overnemen" with the wake-up dialog, the tunnels, the connection table and
// the client start all faked.

#include "takeover/TakeoverFlow.h"

#include "common/FakeTimers.h"
#include "common/TestSupport.h"
#include "common/TunnelFakes.h"
#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/UserMessages.h"
#include "platform/ProgramStarter.h"
#include "settings/IniFile.h"
#include "takeover/CertificatePins.h"
#include "takeover/ClientOutcome.h"
#include "takeover/ClientSession.h"
#include "takeover/TakeoverView.h"
#include "takeover/WakeUpDialog.h"
#include "tunnel/FetchStateHistory.h"
#include "tunnel/PortMonitor.h"
#include "tunnel/RdpCertificateProbe.h"
#include "tunnel/TunnelManager.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

class FakeWakeUp final : public WakeUpDialog {
public:
    void Start() override
    {
        ++starts;
        seenPoweredOff = PCPoweredOff;
        seenMac = clientMAC;
        seenName = clientName;
        MaxWaitTime = PCPoweredOff ? 600 : 180;
        CloseStatus = outcome;
        if (!ip.isEmpty())
            clientIP = ip;
        if (during)
            during();
    }

    int starts = 0;
    bool seenPoweredOff = false;
    QString seenMac, seenName;
    QString outcome = QStringLiteral("finished");
    QString ip = QStringLiteral("127.0.0.2");
    std::function<void()> during;
};

class FakeTakeoverView final : public TakeoverView {
public:
    QString selectedLine() override { return line; }
    void showBusy(const QString &text) override
    {
        busyText = text;
        busy = true;
        ++busyShows;
    }
    void hideBusy() override { busy = false; }
    void focusTakeOver() override { ++focus; }
    void placeWakeUpDialog() override { ++placed; }
    std::optional<WorkstationLogin> askWorkstationLogin(const QString &lastUser) override
    {
        askedWith = lastUser;
        ++loginAsked;
        return login;
    }
    bool askTrustNewCertificate(const QString &text) override
    {
        trustQuestions.append(text);
        return trustAnswer;
    }

    QString line;
    QString busyText;
    bool busy = false;
    int busyShows = 0;
    int focus = 0;
    int placed = 0;
    int loginAsked = 0;
    QString askedWith;
    std::optional<WorkstationLogin> login
        = WorkstationLogin { QStringLiteral("juf.anna"), QStringLiteral("Geh3im!") };
    QStringList trustQuestions;
    bool trustAnswer = false;
};

// The certificate the workstation shows through the tunnel.
class FakeCertificateProbe final : public RdpCertificateProbe {
public:
    RdpCertificate Read(quint16 localPort, int limitMs) override
    {
        ports.push_back(localPort);
        EXPECT_GT(limitMs, 0);
        return certificate;
    }

    RdpCertificate certificate { RdpCertificate::Status::Read, print('a'), {} };
    std::vector<quint16> ports;

    static QString print(char digit)
    {
        QStringList bytes;
        for (int i = 0; i < 32; ++i)
            bytes.append(QString(2, QLatin1Char(digit)));
        return bytes.join(QLatin1Char(':'));
    }
};

class FakeStarter final : public ProgramStarter {
public:
    QString findProgram(const QString &name) override
    {
        asked = name;
        return installed ? QStringLiteral("/usr/bin/") + name : QString();
    }
    QString start(const QString &prog, const QStringList &arguments, const QByteArray &in,
        ExitHandler exit) override
    {
        ++starts;
        program = prog;
        args = arguments;
        input = in;
        onExit = std::move(exit);
        return failure;
    }
    QString startReadingErrors(const QString &prog, const QStringList &arguments,
        const QByteArray &in, EndHandler end) override
    {
        onEnd = std::move(end);
        return start(prog, arguments, in, nullptr);
    }

    bool installed = true;
    QString failure;
    QString asked;
    int starts = 0;
    QString program;
    QStringList args;
    QByteArray input;
    ExitHandler onExit;
    EndHandler onEnd;
};

struct Rig {
    TestDir dir;
    AppState state;
    FakeTcpTable table;
    FakeWaiter waiter;
    PortMonitor ports { table, waiter };
    FakePageFetcher inet1;
    FetchStateHistory history;
    FakeMessageBoxes boxes;
    Diagnostics diagnostics { boxes };
    int restores = 0;
    UserMessages messages { boxes, [this] { ++restores; } };
    FakeTunnel *rdp = nullptr;
    int listenAtAttempt = 1;
    TunnelManager tunnels { state, ports, inet1, history, waiter, diagnostics, messages, [this] {
                               auto tunnel = std::make_unique<FakeTunnel>();
                               rdp = tunnel.get();
                               tunnel->onStart = [this](int port, int attempt) {
                                   if (attempt >= listenAtAttempt)
                                       table.add(static_cast<quint16>(port));
                               };
                               tunnel->onStop = [this] { table.rows.clear(); };
                               return tunnel;
                           } };
    FakeTakeoverView view;
    FakeWakeUp wake;
    FakeStarter starter;
    FakeCertificateProbe probe;
    std::vector<PCEntry> entries;
    FakeTimers timers { waiter };
    TakeoverFlow flow { { state, ports, tunnels, waiter, diagnostics, messages, boxes, view, wake,
        starter, [this]() -> const std::vector<PCEntry> & { return entries; },
        QStringLiteral("/opt/kovra"), [this]() -> RdpCertificateProbe & { return probe; },
        &timers } };

    Rig()
    {
        state.DataDir = dir.path();
        state.SettingsFile = dir.file(QStringLiteral("settings.ini"));
        state.TiniPath = dir.file(QStringLiteral("School.ini"));
        state.CurrentServer = QStringLiteral("ssh.school.nl");
        state.CurrentServerPort = QStringLiteral("22");
        state.CurrentPassword.set(QStringLiteral("tunnelgeheim"));
        ports.PCpoort = QStringLiteral("40000");
        ports.PHPpoort = QStringLiteral("40001");
        entries = {
            { QStringLiteral("00:11:22:33:44:01"), QStringLiteral("pc-uit"), {},
                QStringLiteral("geen"), 1 },
            { QStringLiteral("00:11:22:33:44:02"), QStringLiteral("pc-aan"), {},
                QStringLiteral("jan"), 2 },
            { QStringLiteral("00:11:22:33:44:03"), QStringLiteral("pc-dood"), {},
                QStringLiteral("geen"), 0 },
        };
    }

    void choose(const QString &name)
    {
        view.line = name + QStringLiteral(" (staat aan, niemand aangemeld)");
    }
    QString lastPC() const
    {
        return ReadIniValue(state.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC"));
    }
    QByteArray pins() const { return readBytes(PinStorePath(state.DataDir)); }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const ShownBox &box : boxes.shown)
            texts.append(box.text);
        return texts;
    }
};

} // namespace

TEST(TakeoverFlow, OutcomesOfTheWakeUpDialog)
{
    struct Row {
        const char *workstation;
        const char *outcome;
        const char *ip;
        QString box;
        bool clientStarted;
    };
    const Row rows[] = {
        { "pc-aan", "finished", "127.0.0.2", QString(), true },
        { "pc-uit", "finished", "127.0.0.2", QString(), true },
        { "pc-aan", "error", "", QStringLiteral("kapot"), false },
        { "pc-aan", "cancelled", "", QStringLiteral("Het overnemen is geannuleerd."), false },
        { "pc-uit", "timeout", "",
            QStringLiteral(
                "Het overnemen van het werkstation is automatisch gestopt na 10 minuten."),
            false },
        { "pc-aan", "timeout", "",
            QStringLiteral(
                "Het overnemen van het werkstation is automatisch gestopt na 3 minuten."),
            false },
        { "pc-aan", "finished", "", QStringLiteral("Geen antwoord ontvangen van het werkstation."),
            false },
        { "pc-aan", "", "", QString(), false },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.choose(QLatin1String(row.workstation));
        rig.wake.outcome = QLatin1String(row.outcome);
        rig.wake.ip = QLatin1String(row.ip);
        rig.wake.clientIP.clear();
        rig.wake.ErrorMessage = QStringLiteral("kapot");
        rig.flow.cmdVerbinden_Click();

        const QString what
            = QLatin1String(row.workstation) + QLatin1Char('/') + QLatin1String(row.outcome);
        EXPECT_EQ(rig.wake.starts, 1) << what.toStdString();
        EXPECT_EQ(rig.starter.starts, row.clientStarted ? 1 : 0) << what.toStdString();
        if (row.box.isEmpty()) {
            EXPECT_TRUE(rig.boxes.shown.empty())
                << what.toStdString() << rig.boxTexts().join(QLatin1Char('|')).toStdString();
        } else {
            ASSERT_EQ(rig.boxes.shown.size(), 1u) << what.toStdString();
            EXPECT_EQ(rig.boxes.shown[0].text, row.box) << what.toStdString();
            EXPECT_EQ(rig.boxes.shown[0].title, QStringLiteral("Afstandsbediening"));
            EXPECT_EQ(rig.boxes.shown[0].icon, MessageIcon::Warning);
        }
        // Only the server's error goes through ShowWarning, which readies the main window.
        EXPECT_EQ(rig.restores, QLatin1String(row.outcome) == QLatin1String("error") ? 1 : 0)
            << what.toStdString();
        EXPECT_FALSE(rig.view.busy) << what.toStdString();
        EXPECT_EQ(rig.view.focus, 1) << what.toStdString();
    }
}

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
        EXPECT_EQ(rig.view.placed, 1);
    }
}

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
        WriteIniValue(rig.state.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC"),
            QStringLiteral("eerder"));
        rig.view.line = row.line;
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.lastPC(), QLatin1String(row.lastPC)) << row.line.toStdString();
        EXPECT_EQ(rig.boxTexts(), QStringList { TakeoverFlow::refusedText() })
            << row.line.toStdString();
        EXPECT_EQ(rig.wake.starts, 0);
        EXPECT_EQ(rig.view.busyShows, 0);
        EXPECT_EQ(rig.view.focus, 1);
    }
}

TEST(TakeoverFlow, LastPCIsWrittenBeforeATakeoverThatGoesOn)
{
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.wake.during = [&rig] { EXPECT_EQ(rig.lastPC(), QStringLiteral("pc-aan")); };
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.wake.starts, 1);
}

TEST(TakeoverFlow, FirstListeningAttemptMeansOneStartAndNoClose)
{
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_NE(rig.rdp, nullptr);
    EXPECT_EQ(rig.rdp->calls, (QStringList { QStringLiteral("StartListening 40000") }));
    EXPECT_EQ(rig.rdp->targetHost, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(rig.rdp->targetPort, 3389);
    EXPECT_EQ(rig.rdp->sshServer, QStringLiteral("ssh.school.nl"));
    EXPECT_EQ(rig.starter.starts, 1);
}

TEST(TakeoverFlow, TenFailedTunnelAttemptsThenTheCheckReports)
{
    Rig rig;
    rig.listenAtAttempt = 99;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_NE(rig.rdp, nullptr);
    EXPECT_EQ(rig.rdp->calls.count(QStringLiteral("StartListening 40000")), 10);
    EXPECT_EQ(rig.rdp->calls.count(QStringLiteral("StopListening")), 10);
    EXPECT_EQ(rig.rdp->calls.count(QStringLiteral("Shutdown 1000")), 10);
    EXPECT_EQ(rig.boxTexts(),
        QStringList { TunnelManager::TunnelFailureText() + TunnelManager::closingAdvice() });
    EXPECT_EQ(rig.starter.starts, 0);
    EXPECT_EQ(rig.view.loginAsked, 0);
    // 150 ms after each start and after each close.
    EXPECT_EQ(std::count(rig.waiter.sleeps.begin(), rig.waiter.sleeps.end(), 151), 20);
}

TEST(TakeoverFlow, TakenLocalPortIsPassedAndTheNewPortStays)
{
    Rig rig;
    rig.table.add(40000, TcpState::Established);
    rig.table.add(40001);
    rig.ports.Form_Load();
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.ports.PCpoort, QStringLiteral("40002"));
    EXPECT_EQ(rig.rdp->calls.first(), QStringLiteral("StartListening 40002"));
    EXPECT_TRUE(rig.starter.args.contains(QStringLiteral("/v:127.0.0.1:40002")));
    EXPECT_EQ(rig.probe.ports, std::vector<quint16> { 40002 });
}

TEST(TakeoverFlow, ClientGetsTheLoginOnItsInputAndNeverOnItsCommandLine)
{
    Rig rig;
    rig.diagnostics.setDebugMode(true);
    WriteIniValue(rig.state.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution"),
        QStringLiteral("2"));
    WriteIniValue(rig.state.TiniPath, QStringLiteral("User"), QStringLiteral("RDPUser"),
        QStringLiteral("meester.b"));
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();

    EXPECT_EQ(rig.view.askedWith, QStringLiteral("meester.b"));
    EXPECT_EQ(rig.starter.asked, QStringLiteral("xfreerdp"));
    EXPECT_EQ(rig.starter.program, QStringLiteral("/usr/bin/xfreerdp"));
    EXPECT_EQ(rig.starter.args,
        (QStringList { QStringLiteral("/opt/kovra/Kovra.rdp"), QStringLiteral("/w:1024"),
            QStringLiteral("/h:768"), QStringLiteral("/v:127.0.0.1:40000"),
            QStringLiteral("/u:juf.anna"), QStringLiteral("/from-stdin:force"),
            QStringLiteral("/sec:nla"),
            QStringLiteral("/cert:deny,fingerprint:sha256:") + FakeCertificateProbe::print('a'),
            QStringLiteral("-auto-reconnect"), QStringLiteral("/t:pc-aan") }));
    EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
    EXPECT_EQ(ReadIniValue(rig.state.TiniPath, QStringLiteral("User"), QStringLiteral("RDPUser")),
        QStringLiteral("juf.anna"));
    // The debug box shows the command line, and no password anywhere.
    ASSERT_FALSE(rig.boxes.shown.empty());
    bool sawCommandLine = false;
    for (const ShownBox &box : rig.boxes.shown) {
        EXPECT_FALSE(box.text.contains(QLatin1String("Geh3im!")));
        sawCommandLine
            |= box.text.contains(QLatin1String("xfreerdp /opt/kovra/Kovra.rdp /w:1024 /h:768"));
    }
    EXPECT_TRUE(sawCommandLine);
    EXPECT_FALSE(readBytes(rig.state.TiniPath).contains("Geh3im!"));
    EXPECT_FALSE(readBytes(rig.state.SettingsFile).contains("Geh3im!"));
}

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
    rig.view.login.reset();
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 0);
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_FALSE(rig.view.busy);
}

TEST(TakeoverFlow, ClientThatCannotStartOrEndsInFailureIsReported)
{
    Rig rig;
    rig.starter.failure = QStringLiteral("Permission denied");
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_TRUE(rig.boxes.shown[0].text.contains(QLatin1String("Permission denied")));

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
            QStringList warnings;
            for (const ShownBox &box : ok.boxes.shown)
                if (box.icon == MessageIcon::Warning)
                    warnings.append(box.text);
            if (row.kind == Kind::Ended) {
                EXPECT_TRUE(warnings.isEmpty()) << row.code;
                continue;
            }
            const QString expected
                = ClientOutcomeText(ClassifyClientOutcome(row.code, false, row.lines), debug);
            ASSERT_EQ(warnings, QStringList { expected }) << row.code;
            // A code only in debug mode; never the client's own lines.
            EXPECT_EQ(expected.contains(QString::number(row.code)), debug) << row.code;
            EXPECT_FALSE(expected.contains(QLatin1String("transport_read_layer")));
        }
    }
    EXPECT_TRUE(
        TakeoverFlow::clientFailedText(ClassifyClientOutcome(147, false, wrongPassword), false)
            .contains(QLatin1String("aanmelding geweigerd")));
}

TEST(TakeoverFlow, ALostSessionStartsTheSameClientAgainUntilTheWorkstationWindowCloses)
{
    const QStringList lost { QStringLiteral(
        "[22:56:22:044] [13577:13597] [ERROR][com.freerdp.core] - transport_read_layer:"
        "freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]") };
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    ASSERT_EQ(rig.starter.starts, 1);
    const QStringList arguments = rig.starter.args;
    EXPECT_EQ(rig.view.loginAsked, 1);

    rig.starter.onEnd({ 131, false, lost });
    EXPECT_TRUE(rig.flow.clientRecovering());
    rig.timers.advanceBy(ClientSession::pauseBeforeRestart(0));
    ASSERT_EQ(rig.starter.starts, 2);
    // Same size and login, and the user is not asked again.
    EXPECT_EQ(rig.starter.args, arguments);
    EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
    EXPECT_EQ(rig.view.loginAsked, 1);
    EXPECT_TRUE(rig.boxes.shown.empty()) << rig.boxTexts().join(QLatin1Char('|')).toStdString();

    rig.flow.endClientSession();
    EXPECT_FALSE(rig.flow.clientRecovering());
    rig.starter.onEnd({ 131, false, lost });
    rig.timers.advanceBy(600000);
    EXPECT_EQ(rig.starter.starts, 2);
    EXPECT_TRUE(rig.boxes.shown.empty());
}

TEST(TakeoverFlow, ServerValuesThatCouldChangeAnArgumentAreRefusedBeforeAnythingStarts)
{
    struct Row {
        const char *name;
        const char *mac;
        const char *ip;
        QString box;
        int wakeStarts;
    };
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
        rig.entries = { { QLatin1String(row.mac), QLatin1String(row.name), {},
            QStringLiteral("geen"), 2 } };
        rig.view.line = QLatin1String(row.name) + QStringLiteral(" (x)");
        rig.wake.ip = QLatin1String(row.ip);
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.boxTexts(), QStringList { row.box })
            << row.name << " " << row.mac << " " << row.ip;
        EXPECT_EQ(rig.wake.starts, row.wakeStarts) << row.name;
        EXPECT_EQ(rig.rdp, nullptr) << "no tunnel for " << row.name << " " << row.ip;
        EXPECT_EQ(rig.starter.starts, 0);
    }
}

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
    EXPECT_FALSE(rig.flow.isRunning());
}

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
                rig.tunnels.RDPTunnel();
                rig.rdp->onStart = [&rig](int, int) { rig.rdp->listening = false; };
            } },
        // Ours reports a port of its own, someone listens on PCpoort.
        { "our tunnel listens elsewhere",
            [](Rig &rig) {
                rig.tunnels.RDPTunnel();
                rig.rdp->onStart = [&rig](int port, int) {
                    rig.table.add(static_cast<quint16>(port));
                    rig.rdp->listeningPort = port + 7;
                };
            } },
        // Ours listens, and another account listens on the same port too.
        { "a second listener of another account",
            [](Rig &rig) {
                rig.tunnels.RDPTunnel();
                rig.rdp->onStart = [&rig](int port, int) {
                    rig.table.add(static_cast<quint16>(port));
                    rig.table.rows.push_back({ TcpState::Listen, 0, static_cast<quint16>(port), 0,
                        0, CurrentUserId() + 1 });
                };
            } },
        // The table does not say whose the listener is.
        { "owner unknown",
            [](Rig &rig) {
                rig.tunnels.RDPTunnel();
                rig.rdp->onStart = [&rig](int port, int) {
                    rig.table.add(static_cast<quint16>(port), TcpState::Listen, -1);
                };
            } },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.choose(QStringLiteral("pc-aan"));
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

TEST(TakeoverFlow, CertificateIsPinnedPerWorkstationOnFirstUseAndThenRequired)
{
    Rig rig;
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 1);
    EXPECT_TRUE(rig.view.trustQuestions.isEmpty());
    EXPECT_EQ(rig.pins(), "pc-aan sha256 " + FakeCertificateProbe::print('a').toLatin1() + '\n');
    EXPECT_EQ(QFile(PinStorePath(rig.state.DataDir)).permissions() & 0x0077, 0);

    // Another local port next time: the same pin, no question.
    rig.ports.PCpoort = QStringLiteral("40100");
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 2);
    EXPECT_TRUE(rig.view.trustQuestions.isEmpty());
    EXPECT_TRUE(rig.starter.args.contains(
        QStringLiteral("/cert:deny,fingerprint:sha256:") + FakeCertificateProbe::print('a')));
}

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
        EXPECT_EQ(rig.view.loginAsked, trust ? 1 : 0);
        EXPECT_TRUE(rig.boxes.shown.empty()) << rig.boxTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(rig.pins(),
            trust ? "pc-aan sha256 " + FakeCertificateProbe::print('a').toLatin1() + '\n' : old);
    }
}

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
            EXPECT_EQ(rig.pins(), row.store) << row.what; // not answered: kept as it was
        }
    }

    // A store that cannot be read at all: told, nothing started, nothing asked.
    Rig rig;
    QDir().mkpath(PinStorePath(rig.state.DataDir));
    rig.choose(QStringLiteral("pc-aan"));
    rig.flow.cmdVerbinden_Click();
    EXPECT_EQ(rig.starter.starts, 0);
    EXPECT_TRUE(rig.view.trustQuestions.isEmpty());
    EXPECT_EQ(rig.boxTexts(),
        QStringList { TakeoverFlow::pinStoreUnreadableText(PinStorePath(rig.state.DataDir)) });
}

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
