#include "takeover/TakeoverFlow.h"

#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/LoginKeyring.h"
#include "core/MaskedSecret.h"
#include "core/MessageBoxes.h"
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
constexpr int kAttempts = 10;
constexpr int kAttemptPauseMs = 150;
// The certificate read: connect through the tunnel, one exchange, a TLS handshake.
constexpr int kCertificateLimitMs = 15000;
constexpr int kCertificatePollMs = 20;
// The read again before a restarted client: on a working line it takes well
// under a second, and a line that is down must not hold each restart for long.
constexpr int kRecheckLimitMs = 5000;

} // namespace

// A started client's login, kept until the client ends: stored in the keyring
// only once the workstation took it, forgotten when it refused a remembered one.
struct TakeoverFlow::LaunchedLogin {
    LoginKey key;
    bool remember = false;
    bool fromKeyring = false;
    MaskedSecret password; // to store; empty when there is nothing to store
};

struct TakeoverFlow::PendingProbe {
    std::future<RdpCertificate> reading;
    std::function<void(ClientSession::Probe)> answer;
};

TakeoverFlow::TakeoverFlow(Services services)
    : m_s(std::move(services))
{
    Q_ASSERT(m_s.timers);
    m_probeTimer = m_s.timers->createTimer();
    m_probeTimer->setInterval(kCertificatePollMs);
    m_probeTimer->setTickHandler([this] {
        if (!m_probe
            || m_probe->reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        m_probeTimer->setEnabled(false);
        const std::unique_ptr<PendingProbe> done = std::move(m_probe);
        done->answer(probeVerdict(done->reading.get()));
    });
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
            m_s.view.showLineNotice(!away ? QString()
                    : m_s.tunnels.RDPTunnel().SessionUp()
                    ? workstationAwayText(m_s.wakeUp.clientName)
                    : schoolAwayText());
        },
        [this] {
            const Tunnel &tunnel = m_s.tunnels.RDPTunnel();
            return !tunnel.SessionUp() && tunnel.LineWentSilent();
        } });
}

TakeoverFlow::~TakeoverFlow()
{
    // A read still running ends within its limit; its answer goes nowhere.
    if (m_probe && m_probe->reading.valid())
        m_probe->reading.wait();
}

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

ClientSession::Probe TakeoverFlow::probeVerdict(const RdpCertificate &certificate) const
{
    using Probe = ClientSession::Probe;
    switch (certificate.status) {
    case RdpCertificate::Status::Read:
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

void TakeoverFlow::probeWorkstation(std::function<void(ClientSession::Probe)> answer)
{
    RdpCertificateProbe &probe = m_s.certificates();
    if (probe.answersAtOnce()) {
        answer(probeVerdict(probe.Read(m_rdpPort, kRecheckLimitMs)));
        return;
    }
    // One read at a time: an earlier one whose session is gone is let finish.
    if (m_probe && m_probe->reading.valid())
        m_probe->reading.wait();
    m_probe = std::make_unique<PendingProbe>();
    m_probe->answer = std::move(answer);
    m_probe->reading = std::async(std::launch::async,
        [&probe, localPort = m_rdpPort] { return probe.Read(localPort, kRecheckLimitMs); });
    m_probeTimer->setEnabled(true);
}

QString TakeoverFlow::refusedText()
{
    return QStringLiteral("Het werkstation staat uit en kan niet worden aangezet.");
}

QString TakeoverFlow::cancelledText()
{
    return QStringLiteral("Het overnemen is geannuleerd.");
}

QString TakeoverFlow::timeoutText(int maxWaitTime)
{
    return QStringLiteral("Het overnemen van het werkstation is automatisch gestopt na ")
        + QString::number(maxWaitTime / 60) + QStringLiteral(" minuten.");
}

QString TakeoverFlow::noAnswerText()
{
    return QStringLiteral("Geen antwoord ontvangen van het werkstation.");
}

QString TakeoverFlow::unsafeNameText()
{
    return QStringLiteral(
               "De server gaf voor dit werkstation een naam met tekens die niet zijn toegestaan.")
        + kCrLf + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Meld dit aan uw ict-er.");
}

QString TakeoverFlow::unsafeMacText()
{
    return QStringLiteral("De server gaf voor dit werkstation een ongeldig MAC-adres.") + kCrLf
        + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Meld dit aan uw ict-er.");
}

QString TakeoverFlow::unsafeAddressText()
{
    return QStringLiteral("De server gaf voor dit werkstation een ongeldig adres.") + kCrLf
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

QString TakeoverFlow::clientFailedText(const ClientOutcome &outcome, bool debug)
{
    return ClientOutcomeText(outcome, debug);
}

bool TakeoverFlow::schoolAway(const ClientOutcome &outcome, bool tunnelUp)
{
    using Kind = ClientOutcome::Kind;
    return !tunnelUp
        && (outcome.sessionLost || outcome.kind == Kind::NotReachable
            || outcome.kind == Kind::Other);
}

QString TakeoverFlow::schoolAwayText()
{
    return QStringLiteral("De verbinding met de school is weggevallen. Kovra probeert het steeds "
                          "opnieuw en opent het bureaublad weer zodra de verbinding terug is. "
                          "Controleer uw internetverbinding. Met Verversen stopt u het proberen.");
}

QString TakeoverFlow::workstationAwayText(const QString &name)
{
    return QStringLiteral("Het werkstation %1 antwoordt niet meer. Kovra probeert het steeds "
                          "opnieuw en opent het bureaublad weer zodra het antwoordt. Met "
                          "Verversen stopt u het proberen.")
        .arg(name);
}

QString TakeoverFlow::schoolGoneText(const QString &failure)
{
    QString text = QStringLiteral("De verbinding met de school is verbroken en kwam niet terug.");
    if (!failure.isEmpty())
        text += kCrLf + failure;
    return text + kCrLf + kCrLf
        + QStringLiteral("Controleer uw internetverbinding. Kies daarna Verversen en maak opnieuw "
                         "verbinding.");
}

QString TakeoverFlow::noNlaText(const QString &name)
{
    return QStringLiteral("Het werkstation %1 biedt geen aanmelding op netwerkniveau (NLA) aan.")
               .arg(name)
        + kCrLf
        + QStringLiteral("Het programma geeft uw wachtwoord alleen aan een werkstation dat eerst "
                         "laat zien dat het uw account kent.")
        + kCrLf + kCrLf
        + QStringLiteral("Vraag uw ict-er om NLA op dit werkstation aan te zetten.");
}

QString TakeoverFlow::certificateUnreadableText(const QString &name)
{
    return QStringLiteral("Het certificaat van het werkstation %1 kon niet worden gelezen.")
               .arg(name)
        + kCrLf + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Probeer het over enkele minuten opnieuw. Lukt het dan nog niet, meld "
                         "dit dan aan uw ict-er.");
}

QString TakeoverFlow::pinStoreUnreadableText(const QString &path)
{
    return QStringLiteral("De vastgelegde certificaten van de werkstations (%1) zijn onleesbaar.")
               .arg(path)
        + kCrLf + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Meld dit aan uw ict-er.");
}

QString TakeoverFlow::pinNotRecordedText(const QString &path)
{
    return QStringLiteral("Het certificaat van het werkstation kon niet worden vastgelegd in %1.")
               .arg(path)
        + kCrLf + QStringLiteral("Het werkstation wordt daarom niet overgenomen.") + kCrLf + kCrLf
        + QStringLiteral("Meld dit aan uw ict-er.");
}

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
    m_running = false;
}

void TakeoverFlow::takeOver()
{
    const QString &profile = m_s.session.profilePath;
    m_askLogin = m_s.view.loginToBeAsked();
    const QString line = m_s.view.selectedLine();
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const QString name = blank < 0 ? QString() : line.left(blank);

    WriteIniValue(profile, QStringLiteral("User"), QStringLiteral("LastPC"), name);

    QString mac;
    QString entryName;
    int state = 0;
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
    if (!mac.isEmpty() && !IsSafeMacAddress(mac)) {
        warn(unsafeMacText());
        m_s.view.focusTakeOver();
        return;
    }

    m_rdpPort = m_s.ports.firstFreePortFrom(m_s.session.ports.rdp);

    m_s.view.showBusy(state == 1 ? QStringLiteral("Opstarten, dit kan enkele minuten duren...")
                                 : QStringLiteral("Ogenblik geduld, bezig met overnemen..."));
    m_s.waiter.runPendingEvents();

    WakeUpDialog &wake = m_s.wakeUp;
    wake.PCPoweredOff = state == 1;
    wake.clientMAC = mac;
    wake.clientName = entryName;
    m_s.view.placeWakeUpDialog();
    wake.Start();

    switch (wake.CloseStatus) {
    case WakeUpDialog::Closed::Error:
        m_s.messages.ShowWarning(wake.ErrorMessage);
        break;
    case WakeUpDialog::Closed::Cancelled:
        warn(cancelledText());
        break;
    case WakeUpDialog::Closed::Timeout:
        warn(timeoutText(wake.MaxWaitTime));
        break;
    case WakeUpDialog::Closed::Finished:
        if (wake.clientIP.isEmpty())
            warn(noAnswerText());
        else if (!IsUsableWorkstationAddress(wake.clientIP))
            warn(unsafeAddressText());
        else
            OpenRemoteDesktop();
        break;
    case WakeUpDialog::Closed::Open:
        break;
    }

    m_s.view.hideBusy();
    m_s.view.focusTakeOver();
}

void TakeoverFlow::OpenRemoteDesktop()
{
    PortMonitor &ports = m_s.ports;
    TunnelManager &tunnels = m_s.tunnels;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        tunnels.StartRDPTunnel(m_rdpPort, m_s.wakeUp.clientIP);
        Pause(m_s.waiter, kAttemptPauseMs);
        ports.refreshAfterPendingEvents();
        if (ports.isListening(m_rdpPort))
            break;
        tunnels.CloseTunnel(tunnels.RDPTunnel());
        Pause(m_s.waiter, kAttemptPauseMs);
    }
    if (!tunnels.CheckTunnel(QStringLiteral("rdp")).isEmpty())
        return;
    if (const std::optional<QString> fingerprint = checkCertificate())
        LaunchRDPClient(*fingerprint);
}

std::optional<QString> TakeoverFlow::checkCertificate()
{
    const QString name = m_s.wakeUp.clientName.toLower();
    // The read blocks for up to its limit; the windows go on meanwhile.
    RdpCertificateProbe &probe = m_s.certificates();
    std::future<RdpCertificate> reading = std::async(std::launch::async,
        [&probe, localPort = m_rdpPort] { return probe.Read(localPort, kCertificateLimitMs); });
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
    const std::optional<QByteArray> store = ReadPinStore(path);
    if (!store) {
        warn(pinStoreUnreadableText(path));
        return std::nullopt;
    }
    const QString school = SchoolName(m_s.session.server, m_s.session.sshPort);
    const PinCheck check = CheckPin(*store, school, name, certificate.fingerprint);
    switch (check.verdict) {
    case PinCheck::Verdict::Same:
        // An older pin of the name alone is this school's from now on.
        if (check.unkeyed
            && !WritePinStore(path, StoreWithPin(*store, school, name, certificate.fingerprint)))
            m_s.diagnostics.DebugMessage(pinNotRecordedText(path), false);
        return certificate.fingerprint;
    case PinCheck::Verdict::FirstUse:
        break;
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
    if (!WritePinStore(path, StoreWithPin(*store, school, name, certificate.fingerprint))) {
        warn(pinNotRecordedText(path));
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
    m_target = ClientTarget { program, getLatestRDPfile(m_s.programDir),
        ReadIniValue(
            m_s.state.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution")),
        SchoolName(m_s.session.server, m_s.session.sshPort), m_s.wakeUp.clientName, fingerprint };
    startClient({}, false);
}

void TakeoverFlow::startClient(const QString &notice, bool probeFirst)
{
    const ClientTarget target = *m_target;
    const QString &profile = m_s.session.profilePath;
    const QString lastUser
        = ReadIniValue(profile, QStringLiteral("User"), QStringLiteral("RDPUser"));
    // The read also says whether a keyring answers at all, for the login window's box.
    const LoginKey lastKey = MakeLoginKey(profile, target.school, target.workstation, lastUser);
    LoginKeyring::Result remembered = keyring().read(lastKey);
    const bool found = remembered.status == LoginKeyring::Status::Done;
    auto launched = std::make_shared<LaunchedLogin>();
    std::optional<WorkstationLogin> login;
    if (found && !m_askLogin && notice.isEmpty() && IsSafeLoginName(lastUser)) {
        login = WorkstationLogin { lastUser, remembered.password, true };
        launched->fromKeyring = true;
    } else {
        LoginQuestion question { lastUser,
            found || m_rememberAgain.contains(KeyringEntryName(lastKey)),
            remembered.status != LoginKeyring::Status::Unavailable, remembered.why, notice };
        WipeSecret(remembered.password);
        login = m_s.view.askWorkstationLogin(question);
        // The workstation window may have closed meanwhile: nothing to start for.
        if (!login || !m_target) {
            if (login)
                WipeSecret(login->password);
            return;
        }
        // Unticking forgets: the login named in the window, and the one the box was ticked for.
        if (question.canRemember && !login->remember) {
            const LoginKey typedKey
                = MakeLoginKey(profile, target.school, target.workstation, login->user);
            keyring().forget(typedKey);
            m_rememberAgain.removeAll(KeyringEntryName(typedKey));
            if (question.remember && typedKey.user != lastKey.user) {
                keyring().forget(lastKey);
                m_rememberAgain.removeAll(KeyringEntryName(lastKey));
            }
        }
    }
    WipeSecret(remembered.password);
    if (!IsSafeLoginName(login->user)) {
        WipeSecret(login->password);
        warn(QStringLiteral("De gebruikersnaam bevat tekens die niet zijn toegestaan."));
        return;
    }
    WriteIniValue(profile, QStringLiteral("User"), QStringLiteral("RDPUser"), login->user);

    const QStringList arguments = XfreerdpArguments(target.rdpFile, target.size, m_rdpPort,
        login->user, target.workstation, target.fingerprint, m_s.view.clientScreen());
    m_s.diagnostics.DebugMessage(
        RdpClientProgram() + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')), true);

    launched->key = MakeLoginKey(profile, target.school, target.workstation, login->user);
    launched->remember = login->remember;
    const MaskedSecret password(login->password);
    WipeSecret(login->password);
    if (launched->remember && !launched->fromKeyring)
        launched->password = password;
    m_launched = launched;
    const QString failure = m_session->start(target.program, arguments, password, probeFirst);
    if (!failure.isEmpty()) {
        launched->password.clear();
        warn(QStringLiteral("Het programma voor het externe bureaublad kon niet worden gestart: ")
            + failure);
    }
}

LoginKeyring &TakeoverFlow::keyring()
{
    static NoLoginKeyring none;
    return m_s.keyring ? *m_s.keyring : none;
}

void TakeoverFlow::clientFinished(const ClientSession::End &end)
{
    const std::shared_ptr<LaunchedLogin> login = std::exchange(m_launched, nullptr);
    // A session held: the workstation took this login.
    if (login && login->remember && end.held && !login->password.isEmpty()) {
        QString password = login->password.reveal();
        const LoginKeyring::Result stored = keyring().store(login->key, password);
        WipeSecret(password);
        if (stored.status != LoginKeyring::Status::Done)
            m_s.diagnostics.DebugMessage(stored.why, false);
        m_rememberAgain.removeAll(KeyringEntryName(login->key));
    }
    if (login)
        login->password.clear();
    if (end.loginNotTaken) {
        // Counted logins went out without a session: the remembered password
        // is out of date; it is asked again, with the box ticked.
        if (login && login->remember) {
            if (login->fromKeyring)
                keyring().forget(login->key);
            if (!m_rememberAgain.contains(KeyringEntryName(login->key)))
                m_rememberAgain.append(KeyringEntryName(login->key));
        }
        if (m_target)
            startClient(LoginNotTakenLine(end.outcome), true);
        return;
    }
    if (end.crashed || end.outcome.kind == ClientOutcome::Kind::Ended)
        return;
    Tunnel &tunnel = m_s.tunnels.RDPTunnel();
    warn(schoolAway(end.outcome, tunnel.SessionUp())
            ? schoolGoneText(tunnel.LastFailureText())
            : clientFailedText(end.outcome, m_s.diagnostics.debugmode()));
}
