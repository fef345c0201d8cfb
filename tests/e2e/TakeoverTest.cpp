// "Overnemen" against real peers on loopback: the test sshd, the fixture
// school with its scripted workstations, and FreeRDP's shadow server as the
// workstations' remote desktops (127.0.0.2 for pc-aan, 127.0.0.3 for pc-uit),
// all started by scripts/test. The real client connects through our tunnel
// on a screen of its own.

#include "e2e/TakeoverRig.h"
#include "takeover/ClientSession.h"

#include <QEventLoop>
#include <QScreen>

using namespace takeovere2e;

TEST_F(TakeoverE2E, WorkstationThatIsOffIsWokenAndTheClientConnectsThroughTheRdpTunnel)
{
    // pc-uit reports its address at the first poll after the start signal.
    control(QStringLiteral(
        "/__control/workstation?mac=00:16:3e:00:00:02&name=pc-uit&ip=127.0.0.3&after=0&wake=1"));
    Takeover t;
    t.connectToSchool();
    ASSERT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());

    QElapsedTimer clock;
    clock.start();
    t.overnemen(QStringLiteral("pc-uit"));
    const qint64 tookMs = clock.elapsed();

    EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(t.program->wakeUp().closeStatus(), WakeUpDialog::Closed::Finished);
    EXPECT_EQ(t.program->wakeUp().reportedAddress(), QStringLiteral("127.0.0.3"));
    // Start signal at 0 s, the address at the 10 s tick, done at the tick after: 20 s.
    EXPECT_GE(tookMs, 19000);
    EXPECT_LT(tookMs, 60000);
    EXPECT_EQ(t.loginsAnswered, 1);
    EXPECT_TRUE(t.program->tunnels().RDPTunnel().IsListening());
    EXPECT_TRUE(QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-uit")); }, 30000))
        << "client log:\n"
        << readBytes(t.clientLog).toStdString();
    EXPECT_FALSE(t.program->workstationWindow().fraBezig()->isVisible());
    // The server got the start signal and the polls with the MAC address as it was listed.
    const QByteArray requests = control(QStringLiteral("/__control/requests"));
    EXPECT_TRUE(requests.contains("/rdp/abpcwakeup.php?mac=00%3A16%3A3e%3A00%3A00%3A02"))
        << requests.toStdString();
    EXPECT_TRUE(requests.contains("/rdp/abpcporttest.php?ip=127.0.0.3")) << requests.toStdString();
    // The password went to the client's input only.
    EXPECT_FALSE(readBytes(t.clientLog).contains(t.rdpPassword.toUtf8()));
}

TEST_F(TakeoverE2E, WorkstationThatCannotBeWokenShowsTheServersError)
{
    Takeover t;
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());
    t.overnemen(QStringLiteral("pc-kapot"));
    EXPECT_EQ(t.boxTexts(), QStringList { WakeUp::wakeErrorText() });
    EXPECT_EQ(t.loginsAnswered, 0);
    EXPECT_FALSE(t.program->tunnels().RDPTunnel().IsListening());
}

namespace {

// The SHA-256 fingerprint of a workstation's test certificate, as the client prints it.
QString shadowFingerprint(const char *address)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
            QStringLiteral("-sha256"), QStringLiteral("-in"),
            env("KOVRA_TEST_RDP_LOGS") + QLatin1Char('/') + QLatin1String(address)
                + QStringLiteral("/freerdp/shadow/shadow.crt") });
    if (!openssl.waitForFinished(30000))
        return {};
    const QString out = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    return out.mid(out.indexOf(QLatin1Char('=')) + 1).toLower();
}

// Answers the question about a changed certificate once it shows.
class CertificateAnswerer {
public:
    explicit CertificateAnswerer(bool trust)
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, trust] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box || box->objectName() != QLatin1String("dlgCertificateChanged"))
                return;
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                text = label->text();
            ++asked;
            QTest::mouseClick(box->findChild<QPushButton *>(
                                  trust ? QStringLiteral("cmdTrust") : QStringLiteral("cmdStop")),
                Qt::LeftButton);
        });
        m_timer.start();
    }

    int asked = 0;
    QString text;

private:
    QTimer m_timer;
};

} // namespace

TEST_F(TakeoverE2E, EachWorkstationKeepsItsOwnPinnedCertificate)
{
    Takeover t;
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());
    t.overnemen(QStringLiteral("pc-aan"));
    ASSERT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 30000))
        << readBytes(t.clientLog).toStdString();

    // The other workstation through the RDP tunnel started anew, on another
    // local port (the first tunnel still holds its own): its certificate is
    // pinned under its own name.
    endClients();
    control(QStringLiteral(
        "/__control/workstation?mac=00:16:3e:00:00:02&name=pc-uit&ip=127.0.0.3&after=0&wake=1"));
    t.overnemen(QStringLiteral("pc-uit"));
    EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-uit")); }, 30000))
        << readBytes(t.clientLog).toStdString();
    const QString aan = shadowFingerprint("127.0.0.2");
    const QString uit = shadowFingerprint("127.0.0.3");
    ASSERT_FALSE(aan.isEmpty());
    ASSERT_NE(aan, uit);
    const QString store = t.dir.file(QStringLiteral("data/workstation_certificates"));
    EXPECT_EQ(readBytes(store),
        QStringLiteral("%1/pc-aan sha256 %2\n%1/pc-uit sha256 %3\n")
            .arg(testSchool(), aan, uit)
            .toLatin1());
    EXPECT_EQ(QFile(store).permissions() & 0x0077, 0);
}

// Two schools that both have a "pc-aan" (here the test sshd's school and the
// Dropbear server's, whose pc-aan is another machine): each keeps its own pin,
// and neither asks about the other's certificate, going there or coming back.
TEST_F(TakeoverE2E, TwoSchoolsWithAWorkstationOfTheSameNameKeepTheirOwnPins)
{
    const auto takeOverAt = [](const QString &sshPort, const QByteArray &pins, QByteArray &after) {
        Takeover t(sshPort);
        const QString store = t.dir.file(QStringLiteral("data/workstation_certificates"));
        if (!pins.isEmpty())
            writeBytes(store, pins);
        CertificateAnswerer never(false);
        t.connectToSchool();
        ASSERT_TRUE(t.program->workstationWindow().isVisible());
        t.overnemen(QStringLiteral("pc-aan"));
        EXPECT_EQ(never.asked, 0) << never.text.toStdString();
        EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(
            QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 30000))
            << readBytes(t.clientLog).toStdString();
        after = readBytes(store);
        endClients();
    };
    const QString first
        = QStringLiteral("%1/pc-aan sha256 %2\n").arg(testSchool(), shadowFingerprint("127.0.0.2"));
    QByteArray pins;
    takeOverAt(env("KOVRA_TEST_SSH_PORT"), {}, pins);
    EXPECT_EQ(pins, first.toLatin1());

    // At the other school pc-aan is the machine with 127.0.0.3's certificate.
    control(QStringLiteral(
        "/__control/workstation?mac=00:16:3e:00:00:01&name=pc-aan&ip=127.0.0.3&after=0&wake=1"));
    QByteArray both;
    takeOverAt(env("KOVRA_TEST_DROPBEAR_PORT"), pins, both);
    const QString second
        = QStringLiteral("%1/pc-aan sha256 %2\n")
              .arg(SchoolName(env("KOVRA_TEST_SSH_HOST"), env("KOVRA_TEST_DROPBEAR_PORT").toInt()),
                  shadowFingerprint("127.0.0.3"));
    EXPECT_EQ(both, (first + second).toLatin1());

    control(QStringLiteral("/__control/reset"));
    QByteArray again;
    takeOverAt(env("KOVRA_TEST_SSH_PORT"), both, again);
    EXPECT_EQ(again, both);
}

// As after a reinstall (or an impostor): the workstation shows another
// certificate than the one pinned. Nothing starts unless the user says so.
TEST_F(TakeoverE2E, ChangedCertificateIsExplainedAndOnlyAnExplicitChoiceTrustsIt)
{
    Takeover t;
    const QString store = t.dir.file(QStringLiteral("data/workstation_certificates"));
    QStringList other;
    for (int i = 0; i < 32; ++i)
        other.append(QStringLiteral("5a"));
    // As an earlier version wrote it, by the name alone: a changed certificate all the same.
    const QByteArray pinned = "pc-aan sha256 " + other.join(QLatin1Char(':')).toLatin1() + '\n';
    writeBytes(store, pinned);
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());
    {
        CertificateAnswerer stop(false);
        t.overnemen(QStringLiteral("pc-aan"));
        EXPECT_EQ(stop.asked, 1);
        EXPECT_TRUE(stop.text.contains(QLatin1String("pc-aan")));
        EXPECT_TRUE(stop.text.contains(other.join(QLatin1Char(':'))));
        EXPECT_TRUE(stop.text.contains(shadowFingerprint("127.0.0.2")));
        EXPECT_EQ(t.loginsAnswered, 0);
        EXPECT_EQ(readBytes(store), pinned);
        EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    }
    {
        CertificateAnswerer trust(true);
        t.overnemen(QStringLiteral("pc-aan"));
        EXPECT_EQ(trust.asked, 1);
        EXPECT_TRUE(
            QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 30000))
            << readBytes(t.clientLog).toStdString();
        EXPECT_EQ(readBytes(store),
            testSchool().toLatin1() + "/pc-aan sha256 " + shadowFingerprint("127.0.0.2").toLatin1()
                + '\n');
    }
}

namespace {

// A plain forwarder from a free 127.0.0.1 port to a workstation, so the
// client can be started by hand as the program starts it.
class Forwarder {
public:
    explicit Forwarder(const QString &target)
    {
        m_process.start(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral(
                    "import socket,sys,threading\n"
                    "s=socket.socket();s.bind(('127.0.0.1',0));s.listen(4)\n"
                    "print(s.getsockname()[1],flush=True)\n"
                    "def pump(a,b):\n"
                    "  try:\n"
                    "    while (d:=a.recv(65536)): b.sendall(d)\n"
                    "  except OSError: pass\n"
                    "  for x in (a,b):\n"
                    "    try: x.shutdown(socket.SHUT_RDWR)\n"
                    "    except OSError: pass\n"
                    "while True:\n"
                    "  c,_=s.accept();u=socket.create_connection((sys.argv[1],3389),timeout=10)\n"
                    "  u.settimeout(None)\n"
                    "  for a,b in ((c,u),(u,c)): "
                    "threading.Thread(target=pump,args=(a,b),daemon=True).start()\n"),
                target });
        if (m_process.waitForReadyRead(10000))
            port = QString::fromLatin1(m_process.readLine()).trimmed();
    }
    ~Forwarder()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString port;

private:
    QProcess m_process;
};

} // namespace

// The client insists on the pin itself: with another fingerprint it connects
// to nothing, whoever answers on the port.
TEST_F(TakeoverE2E, ClientRefusesACertificateOtherThanThePinnedOne)
{
    TestDir dir;
    Forwarder forwarder(QStringLiteral("127.0.0.2"));
    ASSERT_FALSE(forwarder.port.isEmpty());
    QStringList wrong;
    for (int i = 0; i < 32; ++i)
        wrong.append(QStringLiteral("5a"));
    for (const QString &pin : { wrong.join(QLatin1Char(':')), shadowFingerprint("127.0.0.2") }) {
        const bool right = pin != wrong.join(QLatin1Char(':'));
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), env("KOVRA_TEST_CLIENT_DISPLAY"));
        environment.insert(QStringLiteral("HOME"), dir.path());
        client.setProcessEnvironment(environment);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral("xfreerdp"),
            XfreerdpArguments(QStringLiteral(KOVRA_PROGRAM_DIR) + QStringLiteral("/Kovra.rdp"),
                QStringLiteral("1"), forwarder.port.toUShort(), env("KOVRA_TEST_RDP_USER"),
                QStringLiteral("pc-aan"), pin));
        client.write(env("KOVRA_TEST_RDP_PASSWORD").toUtf8() + '\n');
        client.closeWriteChannel();
        if (right) {
            EXPECT_TRUE(
                QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 30000))
                << client.readAll().toStdString();
            client.kill();
            client.waitForFinished(5000);
        } else {
            ASSERT_TRUE(client.waitForFinished(30000));
            EXPECT_NE(client.exitCode(), 0);
            EXPECT_FALSE(clientWindowShown(QStringLiteral("pc-aan")));
        }
    }
}

// Another local account listens on the RDP tunnel's port before our tunnel
// binds it: the client must never be started against that listener.
TEST_F(TakeoverE2E, ListenerOfAnotherAccountOnTheRdpPortGetsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "listening as another account needs root to drop to nobody";
    Takeover t;
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());
    const QString port = QString::number(t.program->state().startPorts.rdp);

    QProcess stranger;
    stranger.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
            QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
            QStringLiteral("-c"),
            QStringLiteral("import socket,sys\n"
                           "s=socket.socket();s.bind(('127.0.0.1',int(sys.argv[1])));s.listen(4)\n"
                           "print('listening',flush=True)\n"
                           "s.settimeout(120)\n"
                           "c,_=s.accept();print('connected',flush=True);c.recv(1)\n"),
            port });
    ASSERT_TRUE(stranger.waitForReadyRead(10000)) << stranger.readAllStandardError().toStdString();
    ASSERT_EQ(stranger.readLine().trimmed(), QByteArray("listening"));

    t.overnemen(QStringLiteral("pc-aan"));
    EXPECT_EQ(t.boxTexts(),
        QStringList { TunnelManager::TunnelFailureText() + TunnelManager::closingAdvice() });
    EXPECT_EQ(t.loginsAnswered, 0);
    EXPECT_FALSE(t.program->tunnels().RDPTunnel().IsListening());
    EXPECT_FALSE(QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 2000));
    EXPECT_FALSE(stranger.readAll().contains("connected"))
        << "the stranger's listener got a connection";
    stranger.kill();
    stranger.waitForFinished(5000);
}

// The school's SSH server and the client's own log setting: neither decides
// whether a dropped session comes back.
struct DropRow {
    const char *name;
    bool dropbear;
    const char *wlogAppender; // the user's FreeRDP log setting, or none
};

class DesktopComesBack : public TakeoverE2E, public ::testing::WithParamInterface<DropRow> {
protected:
    void TearDown() override { qunsetenv("WLOG_APPENDER"); }
};

TEST_P(DesktopComesBack, ByItselfAfterTheSshSessionDrops)
{
    const DropRow &row = GetParam();
    if (row.wlogAppender)
        qputenv("WLOG_APPENDER", row.wlogAppender);
    Takeover t(row.dropbear ? env("KOVRA_TEST_DROPBEAR_PORT") : env("KOVRA_TEST_SSH_PORT"));
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible())
        << t.boxTexts().join(QLatin1Char('|')).toStdString();
    t.overnemen(QStringLiteral("pc-aan"));
    ASSERT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 30000))
        << readBytes(t.clientLog).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connectionsTo(toPcAan).isEmpty(); }, 10000));

    if (row.dropbear)
        dropSshSessions(env("KOVRA_TEST_DROPBEAR_DIR") + QStringLiteral("/dropbear.pid"));
    else
        dropSshSessions();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectionsTo(toPcAan).isEmpty(); }, 5000));
    // No user action.
    const qint64 backAfterMs = msUntilTheDesktopHolds(40000);
    ASSERT_GE(backAfterMs, 0) << "no session held for " << kHoldMs
                              << " ms; boxes: " << t.boxTexts().join(QLatin1Char('|')).toStdString()
                              << "\nclient log:\n"
                              << readBytes(t.clientLog).toStdString();
    std::printf("desktop back after %lld ms and held\n", static_cast<long long>(backAfterMs));
    EXPECT_LE(backAfterMs, 15000);
    EXPECT_EQ(clientWindows(QStringLiteral("pc-aan")), 1);
    EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(t.loginsAnswered, 1) << "the login is not asked again";
    EXPECT_FALSE(readBytes(t.clientLog).contains(t.rdpPassword.toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopComesBack,
    ::testing::Values(DropRow { "OpenSsh", false, nullptr },
        DropRow { "OpenSshClientLogInAFile", false, "FILE" },
        DropRow { "Dropbear", true, nullptr }),
    [](const ::testing::TestParamInfo<DropRow> &info) { return std::string(info.param.name); });

namespace {

// A workstation whose remote desktop answers the school server's knock on
// port 3389 once and then goes away: the client finds nothing behind the tunnel.
class KnockOnce {
public:
    explicit KnockOnce(const char *address)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons(3389);
        ::inet_pton(AF_INET, address, &at.sin_addr);
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0
            || ::listen(m_fd, 4) != 0) {
            ADD_FAILURE() << "cannot listen on " << address << ":3389";
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            const int peer = ::accept(m_fd, nullptr, nullptr);
            if (peer >= 0)
                ::close(peer);
            close();
        });
    }
    ~KnockOnce() { close(); }

private:
    void close()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

TEST_F(TakeoverE2E, AWrongWorkstationPasswordIsAskedAgainSayingTheWorkstationRefusedIt)
{
    Takeover t;
    t.rdpPassword = QStringLiteral("fout-wachtwoord");
    // The second window, with why above the password, is cancelled.
    t.answerAtMost = 1;
    const qsizetype refusedBefore = refusedLoginsAt("127.0.0.2");
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());
    t.overnemen(QStringLiteral("pc-aan"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.notices.size() == 2; }, 60000))
        << t.notices.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(t.notices,
        (QStringList {
            QString(), QStringLiteral("Het werkstation heeft de aanmelding geweigerd.") }));
    EXPECT_EQ(t.loginsAnswered, 1);
    EXPECT_TRUE(warningsWithin(t, 3000).isEmpty()) << "the window says it, not a box";
    // The client tries a refused login twice by itself; the tunnel lets no more through.
    const qsizetype refused = refusedLoginsAt("127.0.0.2") - refusedBefore;
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, ClientSession::kMaxLogins);
}

TEST_F(TakeoverE2E, AWorkstationWithoutARemoteDesktopIsNamedAsNotReachable)
{
    KnockOnce gone("127.0.0.9");
    control(QStringLiteral(
        "/__control/workstation?mac=00:16:3e:00:00:01&name=pc-aan&ip=127.0.0.9&after=0&wake=1"));
    Takeover t;
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());
    t.overnemen(QStringLiteral("pc-aan"));
    const QStringList warnings = warningsWithin(t, 60000);
    EXPECT_EQ(
        warnings, QStringList { ClientOutcomeText({ ClientOutcome::Kind::NotReachable, 0, {} }) })
        << warnings.join(QLatin1Char('|')).toStdString();
}

// The workstation's password changed since it was remembered: the client is
// started with the remembered one without a question, the workstation refuses
// it, it is forgotten and the login window asks at once, ticked; the new
// password is kept once that session held and the user closed it with the
// window's close box, silently; the next takeover asks nothing.
TEST_F(TakeoverE2E, ARefusedRememberedPasswordIsAskedAgainAndTheNewOneKeptWhenTheWindowIsClosed)
{
    Takeover t;
    const QString remembered = rememberedLogin();
    t.keyring.logins[remembered] = QStringLiteral("oud-wachtwoord");
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());
    t.overnemen(QStringLiteral("pc-aan"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.loginsAnswered == 1; }, 60000))
        << t.boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(t.notices,
        QStringList { QStringLiteral("Het werkstation heeft de aanmelding geweigerd.") });
    EXPECT_TRUE(t.rememberTicked);
    EXPECT_TRUE(t.keyring.logins.empty()) << "forgotten once refused";
    EXPECT_FALSE(readBytes(t.clientLog).contains("oud-wachtwoord"));
    ASSERT_TRUE(QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 30000))
        << readBytes(t.clientLog).toStdString();
    EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();

    // The teacher works a while, then closes the window with its close box.
    QTest::qWait(ClientSession::kHeldMs + 2000);
    EXPECT_TRUE(t.keyring.logins.empty()) << "kept only once the session ends";
    ASSERT_TRUE(closeWithCloseBox(QStringLiteral("pc-aan")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.keyring.logins.empty(); }, 30000));
    EXPECT_EQ(t.keyring.logins, (std::map<QString, QString> { { remembered, t.rdpPassword } }));
    EXPECT_TRUE(warningsWithin(t, 3000).isEmpty())
        << t.boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(clientWindowShown(QStringLiteral("pc-aan")));

    // And the next takeover asks nothing.
    t.overnemen(QStringLiteral("pc-aan"));
    EXPECT_EQ(t.loginsAnswered, 1);
    EXPECT_TRUE(QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 30000))
        << readBytes(t.clientLog).toStdString();
    EXPECT_FALSE(readBytes(t.clientLog).contains(t.rdpPassword.toUtf8()));
}

namespace {

// `ip` with these arguments, for the faults; a failure fails the test.
void ip(const QStringList &arguments)
{
    QProcess run;
    run.start(QStringLiteral("ip"), arguments);
    if (!run.waitForFinished(30000) || run.exitStatus() != QProcess::NormalExit
        || run.exitCode() != 0)
        ADD_FAILURE() << "ip " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << run.readAllStandardError().toStdString();
}

void schoolLink(const char *state)
{
    ip({ QStringLiteral("-n"), env("KOVRA_TEST_NET_SCHOOL"), QStringLiteral("link"),
        QStringLiteral("set"), env("KOVRA_TEST_NET_SCHOOL_LINK"), QLatin1String(state) });
}

// The school side's end down: packets vanish, nothing fails at once.
void linkDownFor(int ms)
{
    schoolLink("down");
    QTest::qWait(ms);
    schoolLink("up");
}

// The home side gets another address, as after a change of network: the
// connections from the old one are dead, without a word to either end.
void homeAddressChanges()
{
    static int next = 10;
    const QString link = env("KOVRA_TEST_NET_HOME_LINK");
    const QString home = env("KOVRA_TEST_NET_HOME");
    ip({ QStringLiteral("-n"), home, QStringLiteral("address"), QStringLiteral("flush"),
        QStringLiteral("dev"), link });
    ip({ QStringLiteral("-n"), home, QStringLiteral("address"), QStringLiteral("add"),
        QStringLiteral("198.18.0.%1/24").arg(next++), QStringLiteral("dev"), link });
}

// The school's sshd stopped (its sessions with it) and started again on its port.
void sshdRestarts()
{
    const QString script = env("KOVRA_TEST_FIXTURES") + QStringLiteral("/sshd_instance.sh");
    const QString dir = env("KOVRA_TEST_SSH_HOSTKEY_DIR");
    for (const QStringList &step : { QStringList { QStringLiteral("stop"), dir },
             QStringList { QStringLiteral("start"), dir, env("KOVRA_TEST_SSH_PORT") } })
        ip(QStringList { QStringLiteral("netns"), QStringLiteral("exec"),
               env("KOVRA_TEST_NET_SCHOOL"), QStringLiteral("env"),
               QStringLiteral("KOVRA_SSHD_ADDRESS=") + env("KOVRA_TEST_SSH_HOST"), script }
            + step);
}

class TakeoverOverANetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("KOVRA_TEST_NET_SCHOOL").isEmpty())
            GTEST_SKIP() << "runs only in the network namespaces tests/network/faults.sh makes";
        control(QStringLiteral("/__control/reset"));
        endClients();
    }
};

} // namespace

TEST_F(TakeoverOverANetwork, ShortFaultsHealWithoutTheUserAndWithoutABox)
{
    struct Row {
        const char *fault;
        std::function<void()> apply;
        // Whether the connection of before cannot be the one that comes back.
        bool connectionDies;
    };
    const Row rows[] = {
        { "link down 5 s", [] { linkDownFor(5000); }, false },
        { "address change", homeAddressChanges, true },
        { "sshd restart", sshdRestarts, true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        // Sessions an earlier fault left half open at the school's end.
        const QStringList leftOver = connectionsTo(toPcAan);
        Takeover t;
        t.connectToSchool();
        ASSERT_TRUE(t.program->workstationWindow().isVisible())
            << t.boxTexts().join(QLatin1Char('|')).toStdString();
        t.overnemen(QStringLiteral("pc-aan"));
        ASSERT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
        ASSERT_GE(msUntilTheDesktopHolds(60000, leftOver), 0)
            << readBytes(t.clientLog).toStdString();

        const QStringList before = connectionsTo(toPcAan);
        row.apply();
        // From the moment the line is back.
        const qint64 backAfterMs
            = msUntilTheDesktopHolds(120000, row.connectionDies ? before : leftOver);
        std::printf("%s: desktop back after %lld ms and held\n", row.fault,
            static_cast<long long>(backAfterMs));
        std::fflush(stdout);
        EXPECT_GE(backAfterMs, 0) << readBytes(t.clientLog).toStdString();
        EXPECT_LE(backAfterMs, 10000);
        EXPECT_EQ(clientWindows(QStringLiteral("pc-aan")), 1);
        EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    }
}

// Not a test of its own: bench/network/run starts this in "home" to have a
// desktop taken over, applies its faults from outside and measures there.
// The boxes shown so far are written to a file as they come.
TEST_F(TakeoverOverANetwork, ALineGoneForLongIsSaidWithinAMinuteAndTheDesktopReturnsWithIt)
{
    const QStringList leftOver = connectionsTo(toPcAan);
    Takeover t;
    t.connectToSchool();
    t.overnemen(QStringLiteral("pc-aan"));
    ASSERT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_GE(msUntilTheDesktopHolds(60000, leftOver), 0) << readBytes(t.clientLog).toStdString();

    // The line goes for longer than the tunnel waits for an answer.
    struct LinkBack {
        ~LinkBack() { schoolLink("up"); }
    } linkBack;
    const QStringList before = connectionsTo(toPcAan);
    schoolLink("down");
    QElapsedTimer clock;
    clock.start();
    QLabel *notice = t.program->workstationWindow().lblVerbinding();
    const bool told = QTest::qWaitFor([&] { return notice->isVisible(); }, 90000);
    const qint64 toldAfterMs = clock.elapsed();
    std::printf("line gone: told after %lld ms\n", static_cast<long long>(toldAfterMs));
    ASSERT_TRUE(told) << readBytes(t.clientLog).toStdString();
    EXPECT_LE(toldAfterMs, 60000);
    EXPECT_EQ(notice->text(), TakeoverFlow::schoolAwayText());
    EXPECT_TRUE(t.boxes.shown.empty()) << "a notice, not a box: the line may yet come back";
    // Usable meanwhile: the way back and out react.
    auto *verversen
        = t.program->workstationWindow().findChild<QPushButton *>(QStringLiteral("cmdTerug"));
    ASSERT_NE(verversen, nullptr);
    EXPECT_TRUE(verversen->isEnabled());

    // Back after 70 s, while the program is trying again: the desktop follows by itself.
    QTest::qWait(std::max<qint64>(0, 70000 - clock.elapsed()));
    schoolLink("up");
    const qint64 backAfterMs = msUntilTheDesktopHolds(60000, before);
    std::printf("line gone: desktop back %lld ms after the line and held\n",
        static_cast<long long>(backAfterMs));
    std::fflush(stdout);
    EXPECT_GE(backAfterMs, 0) << readBytes(t.clientLog).toStdString();
    EXPECT_LE(backAfterMs, 15000);
    EXPECT_EQ(clientWindows(QStringLiteral("pc-aan")), 1);
    EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();

    // "Verversen" leads back to the main window at once, and the restarts end.
    clock.restart();
    QTest::mouseClick(verversen, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.program->mainWindow().isVisible(); }, 30000));
    EXPECT_LE(clock.elapsed(), 10000);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(t.program->takeoverFlow().clientRecovering());
}

TEST_F(TakeoverOverANetwork, KeepsTheDesktopForTheBenchmark)
{
    const QString done = qEnvironmentVariable("KOVRA_BENCH_DONE_FILE");
    const QString boxesFile = qEnvironmentVariable("KOVRA_BENCH_BOXES_FILE");
    if (done.isEmpty() || boxesFile.isEmpty())
        GTEST_SKIP() << "only for bench/network/run";
    Takeover t;
    t.connectToSchool();
    t.overnemen(QStringLiteral("pc-aan"));
    // The boxes shown, and the notice over the workstation window's banner.
    QByteArray written;
    const QLabel *notice = t.program->workstationWindow().lblVerbinding();
    QElapsedTimer clock;
    clock.start();
    // Bounded: the longest row of the benchmark sleeps 20 minutes.
    while (!QFile::exists(done) && clock.elapsed() < 60 * 60000) {
        // An event loop, not QTest::qWait, which wakes every 10 ms: the
        // session benchmark reads this program's idle CPU.
        QEventLoop pause;
        QTimer::singleShot(200, &pause, &QEventLoop::quit);
        pause.exec();
        QStringList shown = t.boxTexts();
        if (notice->isVisible())
            shown.append(QStringLiteral("notice: ") + notice->text());
        const QByteArray now = shown.join(QStringLiteral("\n---\n")).toUtf8();
        if (now == written)
            continue;
        written = now;
        QFile file(boxesFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(now);
    }
}

namespace {

// The command line of the running client of a workstation, as the system started it.
QStringList clientArguments(const QString &workstation)
{
    const QByteArray title = "/t:" + workstation.toUtf8();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QList<QByteArray> args
            = readBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (!args.isEmpty() && args.first().endsWith("xfreerdp") && args.contains(title)) {
            QStringList list;
            for (const QByteArray &arg : args)
                list.append(QString::fromUtf8(arg));
            return list;
        }
    }
    return {};
}

int sizeArgument(const QStringList &args, const QString &name)
{
    for (const QString &arg : args) {
        if (arg.startsWith(name))
            return arg.mid(name.size()).toInt();
    }
    return 0;
}

} // namespace

// The sizes of "Geavanceerd" are what the teacher sees. This runs at 100 %
// and again at 200 % (ctest takeover_e2e_scale_2, an 800 x 600 screen): the
// real client asks for the physical size, fitted to the screen, at the
// screen's scale, and the workstation takes that request.
TEST_F(TakeoverE2E, ClientAsksForThePhysicalSizeAtTheScreensScale)
{
    Takeover t;
    WriteIniValue(t.dir.file(QStringLiteral("data/settings.ini")), QStringLiteral("General"),
        QStringLiteral("Resolution"), QStringLiteral("3"));
    t.connectToSchool();
    ASSERT_TRUE(t.program->workstationWindow().isVisible());
    const QScreen *screen = t.program->workstationWindow().screen();
    ASSERT_NE(screen, nullptr);
    const double ratio = screen->devicePixelRatio();
    const QSize room = screen->availableGeometry().size() * ratio;
    const qsizetype activated = activationsAt("127.0.0.2");

    t.overnemen(QStringLiteral("pc-aan"));
    EXPECT_TRUE(t.boxes.shown.empty()) << t.boxTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return clientWindowShown(QStringLiteral("pc-aan")); }, 30000))
        << readBytes(t.clientLog).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return activationsAt("127.0.0.2") > activated; }, 10000));

    const QStringList args = clientArguments(QStringLiteral("pc-aan"));
    const int width = sizeArgument(args, QStringLiteral("/w:"));
    const int height = sizeArgument(args, QStringLiteral("/h:"));
    // 1280 x 960 at the ratio does not fit here: shrunk, 4 : 3 kept.
    EXPECT_LE(width, room.width()) << args.join(QLatin1Char(' ')).toStdString();
    EXPECT_LE(height, room.height()) << args.join(QLatin1Char(' ')).toStdString();
    EXPECT_GT(width, room.width() * 3 / 4);
    EXPECT_NEAR(width * 3, height * 4, 4);
    if (ratio == 2.0) {
        EXPECT_TRUE(args.contains(QStringLiteral("/scale-desktop:200")));
        EXPECT_TRUE(args.contains(QStringLiteral("/scale-device:180")));
    } else {
        EXPECT_EQ(ratio, 1.0);
        EXPECT_FALSE(args.join(QLatin1Char(' ')).contains(QLatin1String("/scale")));
    }
}
