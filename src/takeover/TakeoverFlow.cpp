#include "takeover/TakeoverFlow.h"

#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/LoginKeyring.h"
#include "core/MaskedSecret.h"
#include "core/MessageBoxes.h"
#include "core/Session.h"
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

} // namespace

// A started client's login, kept until the client ends: stored in the keyring
// only once the workstation took it, forgotten when it refused a remembered one.
struct TakeoverFlow::LaunchedLogin {
    LoginKey key;
    bool remember = false;
    bool fromKeyring = false;
    MaskedSecret password; // to store; empty when there is nothing to store
};

TakeoverFlow::TakeoverFlow(Services services)
    : m_s(std::move(services))
{
    Q_ASSERT(m_s.timers);
    m_session = std::make_unique<ClientSession>(ClientSession::Services { m_s.starter, m_s.waiter,
        *m_s.timers, [this](const QString &note) { m_s.diagnostics.DebugMessage(note, false); },
        [this](const ClientOutcome &outcome) {
            Tunnel &tunnel = m_s.tunnels.RDPTunnel();
            warn(schoolAway(outcome, tunnel.SessionUp())
                    ? schoolGoneText(tunnel.LastFailureText())
                    : clientFailedText(outcome, m_s.diagnostics.debugmode()));
        },
        [this](const ClientOutcome &outcome, bool crashed) { clientFinished(outcome, crashed); },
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

TakeoverFlow::~TakeoverFlow() = default;

void TakeoverFlow::endClientSession()
{
    m_session->end();
    // The window closed: a login waiting to be remembered goes with it.
    if (m_launched)
        m_launched->password.clear();
}

bool TakeoverFlow::clientRecovering() const
{
    return m_session->recovering();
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
    const PinCheck check = CheckPin(*store, name, certificate.fingerprint);
    switch (check.verdict) {
    case PinCheck::Verdict::Same:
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
    if (!WritePinStore(path, StoreWithPin(*store, name, certificate.fingerprint))) {
        warn(pinNotRecordedText(path));
        return std::nullopt;
    }
    return certificate.fingerprint;
}

void TakeoverFlow::LaunchRDPClient(const QString &fingerprint)
{
    const QString &profile = m_s.session.profilePath;
    const QString rdpFile = getLatestRDPfile(m_s.programDir);
    const QString size = ReadIniValue(
        m_s.state.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution"));

    const QString program = m_s.starter.findProgram(RdpClientProgram());
    if (program.isEmpty()) {
        warn(missingClientText());
        return;
    }

    const QString lastUser
        = ReadIniValue(profile, QStringLiteral("User"), QStringLiteral("RDPUser"));
    // The read also says whether a keyring answers at all, for the login window's box.
    const LoginKey lastKey = MakeLoginKey(profile, m_s.wakeUp.clientName, lastUser);
    LoginKeyring::Result remembered = keyring().read(lastKey);
    const bool found = remembered.status == LoginKeyring::Status::Done;
    auto launched = std::make_shared<LaunchedLogin>();
    std::optional<WorkstationLogin> login;
    if (found && !m_askLogin && IsSafeLoginName(lastUser)) {
        login = WorkstationLogin { lastUser, remembered.password, true };
        launched->fromKeyring = true;
    } else {
        const LoginQuestion question { lastUser,
            found || m_rememberAgain.contains(KeyringEntryName(lastKey)),
            remembered.status != LoginKeyring::Status::Unavailable, remembered.why };
        WipeSecret(remembered.password);
        login = m_s.view.askWorkstationLogin(question);
        if (!login)
            return;
        // Unticking forgets: the login named in the window, and the one the box was ticked for.
        if (question.canRemember && !login->remember) {
            const LoginKey typedKey = MakeLoginKey(profile, m_s.wakeUp.clientName, login->user);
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

    const QStringList arguments = XfreerdpArguments(
        rdpFile, size, m_rdpPort, login->user, m_s.wakeUp.clientName, fingerprint);
    m_s.diagnostics.DebugMessage(
        RdpClientProgram() + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')), true);

    launched->key = MakeLoginKey(profile, m_s.wakeUp.clientName, login->user);
    launched->remember = login->remember;
    if (login->remember && !launched->fromKeyring)
        launched->password.set(login->password);
    m_launched = launched;
    const QString failure = m_session->start(program, arguments, login->password);
    WipeSecret(login->password);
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

void TakeoverFlow::clientFinished(const ClientOutcome &outcome, bool crashed)
{
    const std::shared_ptr<LaunchedLogin> login = std::exchange(m_launched, nullptr);
    if (!login)
        return;
    if (login->remember && LoginAccepted(outcome, crashed) && !login->password.isEmpty()) {
        QString password = login->password.reveal();
        const LoginKeyring::Result stored = keyring().store(login->key, password);
        WipeSecret(password);
        if (stored.status != LoginKeyring::Status::Done)
            m_s.diagnostics.DebugMessage(stored.why, false);
        m_rememberAgain.removeAll(KeyringEntryName(login->key));
    } else if (login->remember && outcome.kind == ClientOutcome::Kind::LoginRefused) {
        // The remembered password is out of date; the next takeover asks with the box ticked.
        if (login->fromKeyring)
            keyring().forget(login->key);
        if (!m_rememberAgain.contains(KeyringEntryName(login->key)))
            m_rememberAgain.append(KeyringEntryName(login->key));
    }
    login->password.clear();
}
