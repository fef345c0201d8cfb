/*
 * Opens, closes and checks two forwarded connections through the school server, one to its own
 * port 80 and one to port 3389 of a workstation. Both tunnels come from the same factory on first
 * use and share the same open and close steps, with the server and password taken from the
 * session. Opening returns no result: a caller learns the outcome from CheckTunnel, which runs the
 * check for the kind it is given. A check answers with an empty text on success and a message
 * otherwise, and the first three letters of that text decide how the user is told. The web check
 * also fetches a test page through the tunnel and weighs the reply together with the fetch
 * history.
 */
#include "tunnel/TunnelManager.h"

#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/MessageText.h"
#include "core/Session.h"
#include "core/UserMessages.h"
#include "core/Waiter.h"
#include "tunnel/FetchStateHistory.h"
#include "tunnel/PageFetcher.h"
#include "tunnel/PortMonitor.h"
#include "tunnel/SchoolPages.h"
#include "tunnel/Tunnel.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");
constexpr int kWaitLimitMs = 1000;
// Two separate limits that happen to be equal: this one bounds the wait for the fetch's end state,
// the next one splits quick failures from slow ones.
constexpr qint64 kEndStateWaitMs = 10000;
constexpr qint64 kPasswordCauseLimitMs = 10000;

} // namespace

TunnelManager::TunnelManager(const AppState &state, const Session &session, PortMonitor &ports,
    PageFetcher &inet1, FetchStateHistory &history, Waiter &waiter, Diagnostics &diagnostics,
    UserMessages &messages, TunnelFactory factory)
    : m_state(state)
    , m_session(session)
    , m_ports(ports)
    , m_inet1(inet1)
    , m_history(history)
    , m_waiter(waiter)
    , m_diagnostics(diagnostics)
    , m_messages(messages)
    , m_factory(std::move(factory))
{
}

TunnelManager::~TunnelManager() = default;

QString TunnelManager::TunnelFailureText()
{
    return QStringLiteral("Er kan geen beveiligde verbinding met de server worden gemaakt.") + kCrLf
        + kCrLf
        + QStringLiteral("Controleer of u de netwerkgegevens uit de handleiding goed hebt ingevuld "
                         "bij 'Opties'.")
        + kCrLf
        + QStringLiteral(
            "Het kan ook zijn dat de huis- of schoolinternetverbinding traag is of niet actief.")
        + kCrLf
        + QStringLiteral("Wellicht wordt uw internetverbinding geblokkeerd door een firewall.");
}

// Says where the refused password came from: only a stored one is in 'Opties'.
QString TunnelManager::passwordRefusedText(bool stored)
{
    if (stored)
        return QStringLiteral("De schoolserver heeft het wachtwoord geweigerd dat bij deze locatie "
                              "is opgeslagen.")
            + kCrLf + kCrLf
            + QStringLiteral("Vul bij 'Opties' het wachtwoord uit de handleiding in, kies "
                             "'Opslaan' en daarna opnieuw 'Verbinden'.");
    return QStringLiteral("De schoolserver heeft het wachtwoord geweigerd dat u bij 'Wachtwoord "
                          "opgeven' hebt getypt.")
        + kCrLf + kCrLf
        + QStringLiteral("Kies opnieuw 'Verbinden' en typ het wachtwoord uit de handleiding.");
}

// A refused password looks like an unreachable server from here; the tunnel
// knows the difference, and then the password is all there is to say.
QString TunnelManager::webFailureText(const Tunnel &tunnel) const
{
    if (!tunnel.PasswordRefused())
        return TunnelFailureText();
    return passwordRefusedText(m_session.passwordStored);
}

// Opens with a blank line because it is glued to the end of a verdict.
QString TunnelManager::closingAdvice()
{
    return kCrLf + kCrLf
        + QStringLiteral("Als u het probleem niet kunt oplossen meld dit dan aan uw ict-er.");
}

QString TunnelManager::missingFilesText()
{
    return QStringLiteral("Kan wel contact krijgen met de school(web)server") + kCrLf
        + QStringLiteral("Maar niet alle benodigde bestanden zijn aanwezig op de server.");
}

QString TunnelManager::offDefaultText()
{
    return QStringLiteral("off,De afstandsbediening op deze vestiging is uitgeschakeld.");
}

QString TunnelManager::blockedText()
{
    return QStringLiteral("Kan geen verbinding maken met internet.") + kCrLf
        + QStringLiteral(
            "Wellicht wordt de afstandsbediening geblokkeerd wordt door de windows firewall.");
}

Tunnel &TunnelManager::WebTunnel()
{
    // Once made, the tunnel is kept and reused across stops and starts, so its last failure can
    // still be asked for after it stopped listening.
    if (!m_webTunnel)
        m_webTunnel = m_factory();
    return *m_webTunnel;
}

Tunnel &TunnelManager::RDPTunnel()
{
    if (!m_rdpTunnel)
        m_rdpTunnel = m_factory();
    return *m_rdpTunnel;
}

void TunnelManager::StartPHPTunnel(quint16 localPort)
{
    OpenTunnel(WebTunnel(), QStringLiteral("localhost"), 80, localPort);
}

void TunnelManager::StartRDPTunnel(quint16 localPort, const QString &workstationIp)
{
    OpenTunnel(RDPTunnel(), workstationIp, 3389, localPort);
}

quint16 TunnelManager::RDPPort()
{
    // Looks at the member rather than calling RDPTunnel(), so asking for the port does not create
    // a tunnel.
    return m_rdpTunnel ? m_rdpTunnel->ListeningPort() : 0;
}

void TunnelManager::OpenTunnel(
    Tunnel &tunnel, const QString &targetHost, quint16 targetPort, quint16 localPort)
{
    if (tunnel.IsListening()) {
        CloseTunnel(tunnel);
        // CloseTunnel returns nothing, so after this pause IsListening() is asked again to learn
        // whether the stop worked.
        Pause(m_waiter, 100);
    }
    // A tunnel that would not stop keeps running unchanged.
    if (tunnel.IsListening())
        return;
    // Filled by position, in the field order of TunnelRequest. The three ports have the same type,
    // so a swap would still compile: StartRDPTunnel with local port 5000 must give targetPort 3389
    // and localPort 5000.
    const TunnelRequest request { m_session.server, m_session.sshPort, QStringLiteral("rdpuser"),
        targetHost, targetPort, localPort };
    // Whether it listens is judged by the port monitor and the check, as for
    // any other program on the port; the failure text stays for that check.
    (void)tunnel.StartListening(request, m_session.password);
}

void TunnelManager::CloseTunnel(Tunnel &tunnel)
{
    // Listening ends before the shutdown, so no new connection comes in while it waits. If the
    // stop fails, the shutdown is skipped and the tunnel is left running. One that does not listen
    // still gets its shutdown.
    if (tunnel.IsListening() && !tunnel.StopListening().ok())
        return;
    (void)tunnel.Shutdown(kWaitLimitMs);
}

void TunnelManager::CloseExistingTunnels()
{
    // Tests the members directly, so no tunnel is created just to be closed. The closes run one
    // after the other, each with its own wait limit.
    if (m_webTunnel)
        CloseTunnel(*m_webTunnel);
    if (m_rdpTunnel)
        CloseTunnel(*m_rdpTunnel);
}

// What the tunnel turned away meanwhile, for debug mode.
void TunnelManager::showNotices(Tunnel &tunnel)
{
    // TakeNotices() empties the list, so a notice is shown once.
    for (const QString &notice : tunnel.TakeNotices())
        m_diagnostics.DebugMessage(notice, true);
}

// The client is sent to the port the tunnel itself listens on, so that is the
// port checked; there is no other copy of it.
QString TunnelManager::CheckRDPTunnel()
{
    Tunnel &tunnel = RDPTunnel();
    // Port 0 doubles as "not listening", so one call answers both questions and the tests below
    // judge the same port.
    const quint16 port = tunnel.ListeningPort();
    if (port == 0) {
        m_diagnostics.DebugMessage(
            QStringLiteral("De RDP-tunnel luistert niet: ") + tunnel.LastFailureText(), true);
        return TunnelFailureText();
    }
    if (!m_ports.isListening(port))
        return TunnelFailureText();
    // Someone listens on the port; the client may only talk to our own tunnel.
    // Another account that bound the port as well would get the login.
    if (!m_ports.listenerOwnedBy(port, CurrentUserId())) {
        m_diagnostics.DebugMessage(
            QStringLiteral("Op poort %1 luistert (ook) een programma van een andere gebruiker.")
                .arg(port),
            true);
        return TunnelFailureText();
    }
    return {};
}

QString TunnelManager::CheckPHPTunnel()
{
    Tunnel &tunnel = WebTunnel();
    QString verdict;
    if (!tunnel.IsListening()) {
        // The file is for the ict-er; a folder it cannot be written to changes nothing here.
        (void)tunnel.WriteLastError(QStringLiteral("Laatste foutmelding.xml"));
        verdict = webFailureText(tunnel);
        m_diagnostics.DebugMessage(tunnel.LastFailureText(), true);
    }
    const quint16 webPort = tunnel.ListeningPort();
    // After a failure above the verdict is already filled, so the port monitor is not asked about
    // port 0.
    if (verdict.isEmpty() && !m_ports.isListening(webPort)) {
        m_diagnostics.DebugMessage(QStringLiteral("Tunnel naar de server NIET beschikbaar."), true);
        verdict = webFailureText(tunnel);
    }
    if (!verdict.isEmpty())
        return verdict;

    const qint64 t0 = m_waiter.nowMs();
    // A failed fetch turns into an empty reply here. Whether anything came back is decided further
    // down by inet1Received, not by this text.
    const QString reply = TrimSpaces(
        m_inet1.OpenURL(SchoolPageUrl(webPort, m_state.altPath, QStringLiteral("test.php")))
            .valueOr(QString()));
    while (m_inet1.StillExecuting())
        m_waiter.sleepFor(10);
    // Taken before the wait for the end state, which would otherwise add up to ten seconds and
    // make a quick failure look slow.
    const qint64 elapsedMs = m_waiter.nowMs() - t0;

    const qint64 t1 = m_waiter.nowMs();
    // Running out of time is no failure in itself: the checks below then work with whatever the
    // history holds.
    while (m_history.inet1State < 9 && m_waiter.nowMs() < t1 + kEndStateWaitMs)
        m_waiter.sleepFor(20);

    // Comes before the look at the reply, so this tag wins even when something was received.
    if (m_history.Tag.left(3) == QLatin1String("3,9"))
        return blockedText();

    if (m_history.inet1Received) {
        if (reply == QLatin1String("ok")) {
            m_diagnostics.DebugMessage(
                QStringLiteral("De webpagina (test.php) is bereikbaar en rapporteert dat de "
                               "benodigde bestanden bestaan."),
                true);
            return {};
        }
        m_diagnostics.DebugMessage(reply, true);
        // The page answers with a three-letter word, a separator and a text. Anything other than
        // "ok", "off" or "msg", an empty reply included, counts as missing files.
        const QString head = reply.left(3);
        // "off" and "off," are 3 and 4 characters long and carry no text, so the default is used;
        // from 5 characters on there is something to show.
        if (head == QLatin1String("off"))
            return reply.size() < 5 ? offDefaultText() : reply;
        if (head == QLatin1String("msg"))
            return reply;
        return missingFilesText();
    }

    // A fetch that failed after 3000 ms is put down to the password, one after 12000 ms to the
    // address or the server. This guess goes to the debug message; the text returned rests on what
    // the tunnel itself reports.
    const QString cause = elapsedMs < kPasswordCauseLimitMs
        ? QStringLiteral("Dit kan worden veroorzaakt door een incorrect wachtwoord.")
        : QStringLiteral("Dit kan worden veroorzaakt door een incorrect serveradres of doordat de "
                         "server niet bereikbaar is.");
    m_diagnostics.DebugMessage(
        QStringLiteral("Kan geen contact krijgen met de school(web)server") + kCrLf + cause, true);
    // A server whose key changed is refused; that has a message of its own.
    if (tunnel.HostKeyChanged())
        return tunnel.LastFailureText();
    return webFailureText(tunnel);
}

QString TunnelManager::CheckTunnel(const QString &kind)
{
    QString verdict;
    if (kind == QLatin1String("php")) {
        verdict = CheckPHPTunnel();
        // Runs after the check and before the verdict is looked at, so the notices also appear
        // when the check succeeds.
        showNotices(WebTunnel());
    } else if (kind == QLatin1String("rdp")) {
        verdict = CheckRDPTunnel();
        showNotices(RDPTunnel());
    }
    if (verdict.isEmpty())
        return {};
    const QString head = verdict.left(3);
    if (head == QLatin1String("off")) {
        // mid(4) drops the word and its separator: "off,Gesloten" is shown as "Gesloten". The
        // caller gets the whole text, which is not empty and so means failure.
        m_messages.ShowWarning(verdict.mid(4));
        return verdict;
    }
    if (head == QLatin1String("msg")) {
        m_messages.ShowInfo(verdict.mid(4));
        // A "msg" reply is information, not a refusal: once shown, the check counts as passed.
        return {};
    }
    m_messages.ShowWarning(verdict + closingAdvice());
    return verdict;
}
