/*
 * Takes over a workstation: it wakes the machine if needed, opens the RDP tunnel, compares the
 * certificate read through it with the recorded pins, and starts the remote desktop client with a
 * login. Each step needs the one before it, and the fingerprint accepted in the check is the one
 * the client is held to. From then on m_session reports back through callbacks, and a refused
 * login leads to a new start. m_target holds what such a start needs, m_launched the login in use;
 * an emptied m_target means there is nothing left to start for. Events are handled during the
 * waits, so members can change across them.
 */
#include "takeover/TakeoverFlow.h"

#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/LoginKeyring.h"
#include "core/MaskedSecret.h"
#include "core/MessageBoxes.h"
#include "core/ReasonText.h"
#include "core/ServerName.h"
#include "core/Session.h"
#include "core/Timers.h"
#include "core/UserMessages.h"
#include "core/Waiter.h"
#include "platform/ProgramStarter.h"
#include "settings/IniFile.h"
#include "takeover/CertificatePins.h"
#include "takeover/ClientOutcome.h"
#include "takeover/ClientSession.h"
#include "takeover/RdpLaunch.h"
#include "takeover/TakeoverView.h"
#include "takeover/WakeUp.h"
#include "tunnel/PortMonitor.h"
#include "tunnel/RdpCertificateProbe.h"
#include "tunnel/Tunnel.h"
#include "tunnel/TunnelManager.h"

#include <future>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// An attempt that fails pauses twice, so ten failures cost about 10 x 2 x 150 ms = 3 seconds in
// pauses.
constexpr int kAttempts = 10;
constexpr int kAttemptPauseMs = 150;
// The certificate read: connect through the tunnel, one exchange, a TLS handshake.
constexpr int kCertificateLimitMs = 15000;
// Shared by the probe timer and the wait loop in checkCertificate: a finished read is noticed
// about 20 ms later at most, as long as events are being handled.
constexpr int kCertificatePollMs = 20;
// The read again before a restarted client: on a working line it takes well
// under a second, and a line that is down must not hold each restart for long.
constexpr int kRecheckLimitMs = 5000;

} // namespace

// A started client's login, kept until the client ends: stored in the keyring
// only once the workstation took it, forgotten when it refused a remembered one.
struct TakeoverFlow::LaunchedLogin {
    // Made from the user name that was really sent, which can differ from the one the keyring was
    // first read with.
    LoginKey key;
    bool remember = false;
    // True when the password was used without asking. It is then not copied below, and a refusal
    // removes its keyring entry.
    bool fromKeyring = false;
    MaskedSecret password; // to store; empty when there is nothing to store
};

// One certificate read on a worker thread, with the callback that waits for its verdict. The
// future comes from std::async, so destroying it blocks until the read has ended.
struct TakeoverFlow::PendingProbe {
    std::future<RdpCertificate> reading;
    std::function<void(ClientSession::Probe)> answer;
};

TakeoverFlow::TakeoverFlow(Services services)
    : m_s(std::move(services))
{
    // The pointer is dereferenced right below, and again for the session, so a flow cannot exist
    // without timers.
    Q_ASSERT(m_s.timers);
    m_probeTimer = m_s.timers->createTimer();
    m_probeTimer->setInterval(kCertificatePollMs);
    // Waiting zero seconds only asks whether the read is ready, so a tick does not hold up the
    // windows.
    m_probeTimer->setTickHandler([this] {
        if (!m_probe
            || m_probe->reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        // The timer is stopped and m_probe emptied before the answer goes out: the callback may
        // ask for a new probe at once, and that one sets both again. Doing it afterwards would
        // wipe out the new probe.
        m_probeTimer->setEnabled(false);
        const std::unique_ptr<PendingProbe> done = std::move(m_probe);
        done->answer(probeVerdict(done->reading.get()));
    });
    // The callbacks are told apart by their position alone: log note, end of the client, line
    // facts, number of connections to allow, probe, notice, silent line. They capture this object,
    // which owns the session.
    m_session = std::make_unique<ClientSession>(ClientSession::Services { m_s.starter, m_s.waiter,
        *m_s.timers, [this](const QString &note) { m_s.diagnostics.DebugMessage(note, false); },
        [this](const ClientSession::End &end) { clientFinished(end); },
        [this] {
            const Tunnel &tunnel = m_s.tunnels.RDPTunnel();
            return ClientSession::LineFacts { tunnel.SessionNumber(), tunnel.LineAnsweredMsAgo(),
                tunnel.ConnectionsCarried() };
        },
        [this](int count) { m_s.tunnels.RDPTunnel().AllowConnections(count); },
        [this](std::function<void(ClientSession::Probe)> answer) {
            probeWorkstation(std::move(answer));
        },
        [this](bool away) {
            // Whether the school or only the workstation is away, as the tunnel knows it.
            m_s.view.showLineNotice(!away                 ? QString()
                    : m_s.tunnels.RDPTunnel().SessionUp() ? workstationAwayText(m_workstation)
                                                          : schoolAwayText());
        },
        [this] {
            const Tunnel &tunnel = m_s.tunnels.RDPTunnel();
            return !tunnel.SessionUp() && tunnel.LineWentSilent();
        } });
}

// The worker uses the probe object by reference, so it is not left running once this object is
// gone.
TakeoverFlow::~TakeoverFlow()
{
    // A read still running ends within its limit; its answer goes nowhere.
    if (m_probe && m_probe->reading.valid())
        m_probe->reading.wait();
}

// Emptying m_target also reaches a startClient that is still waiting in the login window: it sees
// that afterwards and starts nothing. With the password cleared, clientFinished has nothing to
// store, even if the session held.
void TakeoverFlow::endClientSession()
{
    m_session->end();
    m_target.reset();
    // The window closed: a login waiting to be remembered goes with it.
    if (m_launched)
        m_launched->password.clear();
}

bool TakeoverFlow::clientRecovering() const
{
    return m_session->recovering();
}

// Translates a certificate read into the session's terms. Unreachable and Failed both become
// NoAnswer, as neither says anything about which workstation is there.
ClientSession::Probe TakeoverFlow::probeVerdict(const RdpCertificate &certificate) const
{
    using Probe = ClientSession::Probe;
    switch (certificate.status) {
    case RdpCertificate::Status::Read:
        // Compared with the fingerprint accepted at the launch, not with the pin store, so a
        // restart never brings up the trust question. Without a target, a certificate that could
        // be read counts as another one.
        return m_target && certificate.fingerprint == m_target->fingerprint
            ? Probe::Answered
            : Probe::OtherCertificate;
    case RdpCertificate::Status::NoNla:
        return Probe::NoNla;
    case RdpCertificate::Status::Unreachable:
    case RdpCertificate::Status::Failed:
        break;
    }
    return Probe::NoAnswer;
}

// The answer comes either before this returns or later from a timer tick, so a caller must be
// ready for both.
void TakeoverFlow::probeWorkstation(std::function<void(ClientSession::Probe)> answer)
{
    RdpCertificateProbe &probe = m_s.certificates();
    if (probe.answersAtOnce()) {
        answer(probeVerdict(probe.Read(m_s.tunnels.RDPPort(), kRecheckLimitMs)));
        return;
    }
    // One read at a time: an earlier one whose session is gone is let finish.
    if (m_probe && m_probe->reading.valid())
        m_probe->reading.wait();
    // The earlier read's callback is dropped without being called: the tick handler knows only the
    // newest m_probe.
    m_probe = std::make_unique<PendingProbe>();
    m_probe->answer = std::move(answer);
    // The port is copied here, on the calling thread, so the worker touches nothing but the probe
    // object.
    m_probe->reading = std::async(std::launch::async, [&probe, localPort = m_s.tunnels.RDPPort()] {
        return probe.Read(localPort, kRecheckLimitMs);
    });
    m_probeTimer->setEnabled(true);
}

QString TakeoverFlow::refusedText()
{
    return QStringLiteral("Het werkstation staat uit en kan niet worden aangezet.");
}

QString TakeoverFlow::noAnswerText()
{
    return QStringLiteral("Geen antwoord ontvangen van het werkstation.");
}

QString TakeoverFlow::unsafeNameText()
{
    return QStringLiteral("De schoolserver gaf voor dit werkstation een naam met tekens die niet "
                          "zijn toegestaan.")
        + kCrLf + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Meld dit aan uw ict-er.");
}

QString TakeoverFlow::unsafeMacText()
{
    return QStringLiteral("De schoolserver gaf voor dit werkstation een ongeldig MAC-adres.")
        + kCrLf + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Meld dit aan uw ict-er.");
}

QString TakeoverFlow::unsafeAddressText()
{
    return QStringLiteral("De schoolserver gaf voor dit werkstation een ongeldig adres.") + kCrLf
        + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Meld dit aan uw ict-er.");
}

QString TakeoverFlow::missingClientText()
{
    return QStringLiteral("Het programma voor het externe bureaublad (") + RdpClientProgram()
        + QStringLiteral(") is niet gevonden.") + kCrLf + kCrLf
        + QStringLiteral("Installeer het pakket ") + RdpClientPackage()
        + QStringLiteral(" en probeer het opnieuw.");
}

QString TakeoverFlow::clientNotStartedText(const QString &failure, bool debug)
{
    return QStringLiteral("Het programma voor het externe bureaublad kon niet worden gestart.")
        + ReasonLines(failure, debug) + kCrLf + kCrLf
        + QStringLiteral("Probeer het opnieuw. Lukt het dan nog niet, meld dit dan aan uw "
                         "ict-er.");
}

QString TakeoverFlow::clientFailedText(const ClientOutcome &outcome, bool debug)
{
    return ClientOutcomeText(outcome, debug);
}

// Decides whether an end is put down to the school's line or to the workstation. NotReachable with
// the tunnel down gives true; the same outcome with the tunnel up gives false. Other kinds, such
// as a refusal by the workstation, keep their own text even when the tunnel is down, unless the
// session was lost.
bool TakeoverFlow::schoolAway(const ClientOutcome &outcome, bool tunnelUp)
{
    using Kind = ClientOutcome::Kind;
    return !tunnelUp
        && (outcome.sessionLost || outcome.kind == Kind::NotReachable
            || outcome.kind == Kind::Other);
}

// A notice shown while the session keeps trying; schoolGoneText is the warning for when the client
// has ended for good.
QString TakeoverFlow::schoolAwayText()
{
    return QStringLiteral("De verbinding met de school is weggevallen. Kovra probeert het steeds "
                          "opnieuw en opent het externe bureaublad weer zodra de verbinding "
                          "terug is. Controleer de internetverbinding van deze computer. Met "
                          "'Verversen' stopt u het proberen.");
}

QString TakeoverFlow::workstationAwayText(const QString &name)
{
    return QStringLiteral("Het werkstation %1 antwoordt niet meer. Kovra probeert het steeds "
                          "opnieuw en opent het externe bureaublad weer zodra het antwoordt. Met "
                          "'Verversen' stopt u het proberen.")
        .arg(name);
}

QString TakeoverFlow::schoolGoneText(const QString &failure, bool debug)
{
    // The tunnel's failure holds libssh's or the C library's English: the
    // cause in Dutch, the text itself only in debug mode.
    return QStringLiteral("De verbinding met de school is verbroken en niet teruggekomen.")
        + ReasonLines(failure, debug) + kCrLf + kCrLf
        + QStringLiteral("Controleer de internetverbinding van deze computer. Kies daarna "
                         "'Verversen' en maak opnieuw verbinding.");
}

QString TakeoverFlow::noNlaText(const QString &name)
{
    return QStringLiteral("Het werkstation %1 biedt geen Verificatie op netwerkniveau (NLA) aan.")
               .arg(name)
        + kCrLf
        + QStringLiteral("Kovra geeft uw wachtwoord alleen aan een werkstation dat eerst "
                         "laat zien dat het uw account kent.")
        + kCrLf + kCrLf
        + QStringLiteral("Vraag uw ict-er om op dit werkstation 'Verificatie op netwerkniveau' "
                         "in te schakelen.");
}

QString TakeoverFlow::certificateUnreadableText(const QString &name)
{
    return QStringLiteral("Het certificaat van het werkstation %1 kon niet worden gelezen.")
               .arg(name)
        + kCrLf + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Probeer het over enkele minuten opnieuw. Lukt het dan nog niet, meld "
                         "dit dan aan uw ict-er.");
}

// Both fingerprints are shown so that they can be compared. An empty recorded one gets words of
// its own, as a blank line would look like a missing part of the message.
QString TakeoverFlow::certificateChangedText(
    const QString &name, const QString &recorded, const QString &now)
{
    return QStringLiteral("Het certificaat van het werkstation %1 is veranderd.").arg(name) + kCrLf
        + kCrLf
        + QStringLiteral("Dit gebeurt als het werkstation opnieuw is geïnstalleerd. Had u dat "
                         "niet verwacht, vraag het dan eerst na bij uw ict-er: het kan ook zijn "
                         "dat iemand zich voor het werkstation uitgeeft.")
        + kCrLf + kCrLf + QStringLiteral("Bekende vingerafdruk (SHA-256):") + kCrLf
        + (recorded.isEmpty() ? QStringLiteral("(onleesbaar vastgelegd)") : recorded) + kCrLf
        + kCrLf + QStringLiteral("Vingerafdruk van het werkstation nu (SHA-256):") + kCrLf + now
        + kCrLf + kCrLf
        + QStringLiteral("Wilt u het nieuwe certificaat voortaan vertrouwen, of stoppen?");
}

QString TakeoverFlow::pinStoreDamagedText(const QString &name, const QString &now)
{
    return QStringLiteral("De vastgelegde certificaten van de werkstations zijn deels onleesbaar, "
                          "zodat niet is na te gaan of het werkstation %1 al bekend is.")
               .arg(name)
        + kCrLf + kCrLf
        + QStringLiteral("Vraag bij twijfel eerst uw ict-er om de vingerafdruk te controleren.")
        + kCrLf + kCrLf + QStringLiteral("Vingerafdruk van het werkstation nu (SHA-256):") + kCrLf
        + now + kCrLf + kCrLf
        + QStringLiteral("Wilt u dit certificaat voortaan vertrouwen, of stoppen?");
}

void TakeoverFlow::warn(const QString &text)
{
    m_s.boxes.show(MessageIcon::Warning, QStringLiteral("Afstandsbediening"), text);
}

void TakeoverFlow::cmdVerbinden_Click()
{
    // A second press while a takeover runs (the buttons stay usable while it waits) does nothing.
    if (m_running)
        return;
    m_running = true;
    takeOver();
    // The flag covers the way up to the client's start, login window included, and not the time
    // the client runs.
    m_running = false;
}

void TakeoverFlow::takeOver()
{
    const QString &profile = m_s.session.profilePath;
    // Kept as a member because startClient needs it later, after the waits for the wake-up, the
    // tunnel and the certificate.
    m_askLogin = m_s.view.loginToBeAsked();
    const QString line = m_s.view.selectedLine();
    // The name is the text before the first blank: "PC12 aan" gives "PC12". A line without a blank
    // gives an empty name, which matches no entry below and ends in refusedText.
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const QString name = blank < 0 ? QString() : line.left(blank);

    // Written before any check, so the choice is kept even when the takeover fails.
    WriteIniValue(profile, QStringLiteral("User"), QStringLiteral("LastPC"), name);

    QString mac;
    QString entryName;
    // Zero also stands for "not found", so a name that is no longer in the list is refused like a
    // workstation that cannot be turned on.
    int state = 0;
    // The first entry with the name wins. Its values are copied, so nothing after the loop depends
    // on the list, which may change during the waits.
    for (const PCEntry &entry : m_s.entries()) {
        if (!entry.Name.isEmpty() && entry.Name == name) {
            mac = entry.MacAddress;
            entryName = entry.Name;
            state = entry.State;
            break;
        }
    }

    if (state == 0) {
        warn(refusedText());
        m_s.view.focusTakeOver();
        return;
    }
    // The name reaches the client's command line and a query: refuse what could change either.
    if (!IsSafeWorkstationName(entryName)) {
        warn(unsafeNameText());
        m_s.view.focusTakeOver();
        return;
    }
    // An empty address is let through to the wake-up as it is; only one that is filled in has to
    // have the right form.
    if (!mac.isEmpty() && !IsSafeMacAddress(mac)) {
        warn(unsafeMacText());
        m_s.view.focusTakeOver();
        return;
    }

    // The one choice of the RDP tunnel's local end; after the start only the tunnel holds it.
    const quint16 rdpPort = m_s.ports.firstFreePortFrom(m_s.state.startPorts.rdp);

    // The same test on state 1 goes to the wake-up below, so the text about minutes of waiting
    // appears exactly when a start is asked for.
    m_s.view.showBusy(state == 1 ? QStringLiteral("Opstarten, dit kan enkele minuten duren...")
                                 : QStringLiteral("Ogenblik geduld, bezig met overnemen..."));
    // Lets the busy text be drawn before the longer work begins.
    m_s.waiter.runPendingEvents();

    // Set only after the name has passed its check; the tunnel notice, the certificate check and
    // the client all take the name from here.
    m_workstation = entryName;
    m_s.view.placeWakeUpDialog();
    const Result<QString> address = m_s.wakeUp.Start({ entryName, mac, state == 1 });
    if (!address) {
        // A problem without text, unless it is of kind Failed, ends the takeover without a
        // message.
        const Problem &problem = address.problem();
        if (problem.kind == ProblemKind::Failed)
            m_s.messages.ShowWarning(problem.text);
        else if (!problem.text.isEmpty())
            warn(problem.text);
    } else if (address->isEmpty()) {
        warn(noAnswerText());
    } else if (!IsUsableWorkstationAddress(*address)) {
        warn(unsafeAddressText());
    } else {
        OpenRemoteDesktop(rdpPort, *address);
    }

    // There is no early return after showBusy, so the busy text goes away whichever way the
    // takeover ended.
    m_s.view.hideBusy();
    m_s.view.focusTakeOver();
}

// Gets the local end of the tunnel listening first, because the certificate is read through it,
// and starts the client only with an accepted fingerprint.
void TakeoverFlow::OpenRemoteDesktop(quint16 localPort, const QString &address)
{
    PortMonitor &ports = m_s.ports;
    TunnelManager &tunnels = m_s.tunnels;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        tunnels.StartRDPTunnel(localPort, address);
        Pause(m_s.waiter, kAttemptPauseMs);
        ports.refreshAfterPendingEvents();
        if (ports.isListening(localPort))
            break;
        // A tunnel that does not listen is closed before the next attempt, and after the tenth as
        // well, so no half-started one is left for the check below.
        tunnels.CloseTunnel(tunnels.RDPTunnel());
        Pause(m_s.waiter, kAttemptPauseMs);
    }
    // An empty text is the good answer here; anything else ends the takeover.
    if (!tunnels.CheckTunnel(QStringLiteral("rdp")).isEmpty())
        return;
    if (const std::optional<QString> fingerprint = checkCertificate())
        LaunchRDPClient(*fingerprint);
}

// Gives the fingerprint to hold the client to, or nothing when the takeover must stop. In that
// case a warning has been shown or the user has declined, so the caller adds no message.
std::optional<QString> TakeoverFlow::checkCertificate()
{
    // In lower case, so that "PC12" and "pc12" share one pin.
    const QString name = m_workstation.toLower();
    // The read blocks for up to its limit; the windows go on meanwhile.
    RdpCertificateProbe &probe = m_s.certificates();
    std::future<RdpCertificate> reading
        = std::async(std::launch::async, [&probe, localPort = m_s.tunnels.RDPPort()] {
              return probe.Read(localPort, kCertificateLimitMs);
          });
    // Asks without blocking and sleeps through the waiter, which lets the windows go on for the 15
    // seconds a read may take.
    while (reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        m_s.waiter.sleepFor(kCertificatePollMs);
    const RdpCertificate certificate = reading.get();

    switch (certificate.status) {
    case RdpCertificate::Status::Read:
        break;
    case RdpCertificate::Status::NoNla:
        m_s.diagnostics.DebugMessage(certificate.detail, true);
        warn(noNlaText(name));
        return std::nullopt;
    case RdpCertificate::Status::Unreachable:
        m_s.diagnostics.DebugMessage(certificate.detail, true);
        warn(ClientOutcomeText({ ClientOutcome::Kind::NotReachable, 0, {} }));
        return std::nullopt;
    case RdpCertificate::Status::Failed:
        m_s.diagnostics.DebugMessage(certificate.detail, true);
        warn(certificateUnreadableText(name));
        return std::nullopt;
    }

    const QString path = PinStorePath(m_s.state.DataDir);
    // A store that cannot be read stops the takeover. Treating it as empty would make each
    // workstation look new, and a changed certificate would be accepted without a question.
    const Result<QByteArray> store = ReadPinStore(path);
    if (!store) {
        warn(store.problem().text);
        return std::nullopt;
    }
    // Pins are kept per school as well as per name, since two schools can both have a "pc12".
    const QString school = SchoolName(m_s.session.server, m_s.session.sshPort);
    const PinCheck check = CheckPin(*store, school, name, certificate.fingerprint);
    switch (check.verdict) {
    case PinCheck::Verdict::Same:
        // An older pin of the name alone is this school's from now on.
        if (check.unkeyed) {
            // A failure here is only logged: the certificate matched, and the older pin still does
            // its work next time.
            const Done kept
                = WritePinStore(path, StoreWithPin(*store, school, name, certificate.fingerprint));
            if (!kept)
                m_s.diagnostics.DebugMessage(kept.problem().text, false);
        }
        return certificate.fingerprint;
    // The first certificate seen for a workstation is recorded without asking; later ones are
    // measured against it.
    case PinCheck::Verdict::FirstUse:
        break;
    // Declining leaves the store as it was, so the same question comes back at the next takeover.
    case PinCheck::Verdict::Changed:
        if (!m_s.view.askTrustNewCertificate(
                certificateChangedText(name, check.recorded, certificate.fingerprint)))
            return std::nullopt;
        break;
    case PinCheck::Verdict::Damaged:
        if (!m_s.view.askTrustNewCertificate(pinStoreDamagedText(name, certificate.fingerprint)))
            return std::nullopt;
        break;
    }
    const Done pinned
        = WritePinStore(path, StoreWithPin(*store, school, name, certificate.fingerprint));
    // Unlike the rewrite of an older pin above, this failure stops the takeover: without a
    // recorded pin, the next certificate would again be taken as the first, or the same question
    // asked once more.
    if (!pinned) {
        warn(pinned.problem().text);
        return std::nullopt;
    }
    return certificate.fingerprint;
}

void TakeoverFlow::LaunchRDPClient(const QString &fingerprint)
{
    const QString program = m_s.starter.findProgram(RdpClientProgram());
    if (program.isEmpty()) {
        warn(missingClientText());
        return;
    }
    // Collected once, so that a start after a refused login uses the same program, size and
    // fingerprint. A display size changed meanwhile counts from the next takeover.
    m_target = ClientTarget { program, getLatestRDPfile(m_s.programDir),
        ReadIniValue(
            m_s.state.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution")),
        SchoolName(m_s.session.server, m_s.session.sshPort), m_workstation, fingerprint };
    // No notice, so a remembered login may be used, and no probe first, as the certificate has
    // just been read.
    startClient({}, false);
}

// Finds a login, in the keyring or by asking, and hands the client to the session. A notice that
// is not empty tells why an earlier login failed and always brings up the login window.
void TakeoverFlow::startClient(const QString &notice, bool probeFirst)
{
    // A copy, because endClientSession can empty m_target while the login window is open.
    const ClientTarget target = *m_target;
    const QString &profile = m_s.session.profilePath;
    const QString lastUser
        = ReadIniValue(profile, QStringLiteral("User"), QStringLiteral("RDPUser"));
    // The read also says whether a keyring answers at all, for the login window's box.
    const LoginKey lastKey = MakeLoginKey(profile, target.school, target.workstation, lastUser);
    const Result<MaskedSecret> remembered = keyring().read(lastKey);
    const bool unavailable = remembered.failedWith(ProblemKind::Unavailable);
    auto launched = std::make_shared<LaunchedLogin>();
    std::optional<WorkstationLogin> login;
    // The window is skipped only if a password was found, the user did not ask for the window, no
    // login was just refused, and the last user name still passes the check.
    if (remembered && !m_askLogin && notice.isEmpty() && IsSafeLoginName(lastUser)) {
        login = WorkstationLogin { lastUser, *remembered, true };
        launched->fromKeyring = true;
    } else {
        // The box starts ticked for a login in the keyring, and also for one that clientFinished
        // removed after a refusal: its entry is gone, but m_rememberAgain still holds its name.
        LoginQuestion question { lastUser,
            remembered.ok() || m_rememberAgain.contains(KeyringEntryName(lastKey)), !unavailable,
            unavailable ? remembered.problem().text : QString(), notice };
        login = m_s.view.askWorkstationLogin(question);
        // The workstation window may have closed meanwhile: nothing to start for.
        if (!login || !m_target)
            return;
        // Unticking forgets: the login named in the window, and the one the box was ticked for.
        if (question.canRemember && !login->remember) {
            const LoginKey typedKey
                = MakeLoginKey(profile, target.school, target.workstation, login->user);
            (void)keyring().forget(typedKey);
            // Without this the box would be ticked again at the next question, although the user
            // has just cleared it.
            m_rememberAgain.removeAll(KeyringEntryName(typedKey));
            // With the box ticked for "docent1" and "docent2" typed with the box cleared, both
            // logins are forgotten.
            if (question.remember && typedKey.user != lastKey.user) {
                (void)keyring().forget(lastKey);
                m_rememberAgain.removeAll(KeyringEntryName(lastKey));
            }
        }
    }
    // Checked before the name is written to the profile or put in an argument, so a refused name
    // is not offered again.
    if (!IsSafeLoginName(login->user)) {
        warn(QStringLiteral("De gebruikersnaam is leeg, langer dan 256 tekens of bevat een "
                            "onzichtbaar teken (zoals een tab of een regeleinde).")
            + kCrLf + kCrLf
            + QStringLiteral("Kies opnieuw 'Overnemen' en typ de gebruikersnaam bij 'Aanmelden "
                             "op werkstation' opnieuw, zonder zulke tekens."));
        return;
    }
    // Written before the client starts, so the next login window opens with this name even if the
    // start fails.
    WriteIniValue(profile, QStringLiteral("User"), QStringLiteral("RDPUser"), login->user);

    // The tunnel's port and the screen are asked anew at each start, while the rest comes from the
    // target.
    const QStringList arguments
        = XfreerdpArguments(target.rdpFile, target.size, m_s.tunnels.RDPPort(), login->user,
            target.workstation, target.fingerprint, m_s.view.clientScreen());
    // The password is not among the arguments, so it does not reach the log; start receives it
    // separately.
    m_s.diagnostics.DebugMessage(
        RdpClientProgram() + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')), true);

    launched->key = MakeLoginKey(profile, target.school, target.workstation, login->user);
    launched->remember = login->remember;
    // A password from the keyring is already stored there, so no second copy is kept.
    if (launched->remember && !launched->fromKeyring)
        launched->password = login->password;
    // Set before the start, so that clientFinished finds this login however soon the client ends.
    m_launched = launched;
    const Done started = m_session->start(target.program, arguments, login->password, probeFirst);
    if (!started) {
        launched->password.clear();
        warn(clientNotStartedText(started.problem().text, m_s.diagnostics.debugmode()));
    }
}

// Callers get an object in either case, so none of them has to test for a missing keyring.
LoginKeyring &TakeoverFlow::keyring()
{
    static NoLoginKeyring none;
    return m_s.keyring ? *m_s.keyring : none;
}

// Settles the login first, then asks for a new one if it was not taken, and only after that
// reports an end that needs a message.
void TakeoverFlow::clientFinished(const ClientSession::End &end)
{
    // Taken out of the member at once, so the startClient below can put a new login there without
    // this one getting in its way.
    const std::shared_ptr<LaunchedLogin> login = std::exchange(m_launched, nullptr);
    // A session held: the workstation took this login.
    if (login && login->remember && end.held && !login->password.isEmpty()) {
        // Stored only now, so a mistyped password never gets into the keyring. A failure is only
        // logged, as the session itself went well.
        const Done stored = keyring().store(login->key, login->password);
        if (!stored)
            m_s.diagnostics.DebugMessage(stored.problem().text, false);
        m_rememberAgain.removeAll(KeyringEntryName(login->key));
    }
    if (login)
        login->password.clear();
    if (end.loginNotTaken) {
        // Counted logins went out without a session: the remembered password
        // is out of date; it is asked again, with the box ticked.
        if (login && login->remember) {
            if (login->fromKeyring)
                (void)keyring().forget(login->key);
            // The test keeps each name in the list once, however often the login is refused.
            if (!m_rememberAgain.contains(KeyringEntryName(login->key)))
                m_rememberAgain.append(KeyringEntryName(login->key));
        }
        // Without a target the window has closed and nothing is asked. Otherwise the reason
        // appears in the login window, and the session is told to probe the workstation before the
        // client starts.
        if (m_target)
            startClient(LoginNotTakenLine(end.outcome), true);
        return;
    }
    // A crash and an ordinary end bring no warning here.
    if (end.crashed || end.outcome.kind == ClientOutcome::Kind::Ended)
        return;
    Tunnel &tunnel = m_s.tunnels.RDPTunnel();
    // If the session was lost and the tunnel is down, the text gives the tunnel's last failure;
    // with the tunnel up, it gives the client's own outcome.
    warn(schoolAway(end.outcome, tunnel.SessionUp())
            ? schoolGoneText(tunnel.LastFailureText(), m_s.diagnostics.debugmode())
            : clientFailedText(end.outcome, m_s.diagnostics.debugmode()));
}
