#include "takeover/TakeoverFlow.h"

#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/MessageBoxes.h"
#include "core/PortText.h"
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

TakeoverFlow::TakeoverFlow(Services services)
    : m_s(std::move(services))
{
    Q_ASSERT(m_s.timers);
    m_session = std::make_unique<ClientSession>(ClientSession::Services { m_s.starter, m_s.waiter,
        *m_s.timers, [this](const QString &note) { m_s.diagnostics.DebugMessage(note, false); },
        [this](const ClientOutcome &outcome) {
            warn(clientFailedText(outcome, m_s.diagnostics.debugmode()));
        } });
}

TakeoverFlow::~TakeoverFlow() = default;

void TakeoverFlow::endClientSession()
{
    m_session->end();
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
    AppState &st = m_s.state;
    const QString line = m_s.view.selectedLine();
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const QString name = blank < 0 ? QString() : line.left(blank);

    WriteIniValue(st.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC"), name);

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

    PortMonitor &ports = m_s.ports;
    ports.PCpoort = ports.firstFreePortFrom(ports.PCpoort);

    m_s.view.showBusy(state == 1 ? QStringLiteral("Opstarten, dit kan enkele minuten duren...")
                                 : QStringLiteral("Ogenblik geduld, bezig met overnemen..."));
    m_s.waiter.runPendingEvents();

    WakeUpDialog &wake = m_s.wakeUp;
    wake.PCPoweredOff = state == 1;
    wake.clientMAC = mac;
    wake.clientName = entryName;
    m_s.view.placeWakeUpDialog();
    wake.Start();

    const QString &status = wake.CloseStatus;
    if (status == QLatin1String("error")) {
        m_s.messages.ShowWarning(wake.ErrorMessage);
    } else if (status == QLatin1String("cancelled")) {
        warn(cancelledText());
    } else if (status == QLatin1String("timeout")) {
        warn(timeoutText(wake.MaxWaitTime));
    } else if (status == QLatin1String("finished")) {
        if (wake.clientIP.isEmpty())
            warn(noAnswerText());
        else if (!IsUsableWorkstationAddress(wake.clientIP))
            warn(unsafeAddressText());
        else
            OpenRemoteDesktop();
    }

    m_s.view.hideBusy();
    m_s.view.focusTakeOver();
}

void TakeoverFlow::OpenRemoteDesktop()
{
    PortMonitor &ports = m_s.ports;
    TunnelManager &tunnels = m_s.tunnels;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        tunnels.StartRDPTunnel(ports.PCpoort, m_s.wakeUp.clientIP);
        Pause(m_s.waiter, kAttemptPauseMs);
        ports.Timer1_Timer();
        if (ports.pcPortActive)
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
    const std::optional<quint16> port = ParsePort(m_s.ports.PCpoort);
    if (!port) {
        warn(certificateUnreadableText(name));
        return std::nullopt;
    }
    // The read blocks for up to its limit; the windows go on meanwhile.
    RdpCertificateProbe &probe = m_s.certificates();
    std::future<RdpCertificate> reading = std::async(std::launch::async,
        [&probe, localPort = *port] { return probe.Read(localPort, kCertificateLimitMs); });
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
    AppState &st = m_s.state;
    const QString rdpFile = getLatestRDPfile(m_s.programDir);
    const QString size
        = ReadIniValue(st.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution"));

    const QString program = m_s.starter.findProgram(RdpClientProgram());
    if (program.isEmpty()) {
        warn(missingClientText());
        return;
    }

    const QString lastUser
        = ReadIniValue(st.TiniPath, QStringLiteral("User"), QStringLiteral("RDPUser"));
    std::optional<WorkstationLogin> login = m_s.view.askWorkstationLogin(lastUser);
    if (!login)
        return;
    if (!IsSafeLoginName(login->user)) {
        WipeSecret(login->password);
        warn(QStringLiteral("De gebruikersnaam bevat tekens die niet zijn toegestaan."));
        return;
    }
    WriteIniValue(st.TiniPath, QStringLiteral("User"), QStringLiteral("RDPUser"), login->user);

    const QStringList arguments = XfreerdpArguments(
        rdpFile, size, m_s.ports.PCpoort, login->user, m_s.wakeUp.clientName, fingerprint);
    m_s.diagnostics.DebugMessage(
        RdpClientProgram() + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')), true);

    const QString failure = m_session->start(program, arguments, login->password);
    WipeSecret(login->password);
    if (!failure.isEmpty())
        warn(QStringLiteral("Het programma voor het externe bureaublad kon niet worden gestart: ")
            + failure);
}
