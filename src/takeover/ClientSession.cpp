#include "takeover/ClientSession.h"

#include "core/Timers.h"
#include "core/Waiter.h"
#include "takeover/RdpLaunch.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

using Kind = ClientOutcome::Kind;

// The user's own end, or a verdict the workstation named that another login
// cannot change: no client is started again for it.
bool finalVerdict(Kind kind)
{
    switch (kind) {
    case Kind::AccountBlocked:
    case Kind::Certificate:
    case Kind::NlaNotOffered:
    case Kind::NoRights:
        return true;
    case Kind::Ended:
    case Kind::LoginRefused:
    case Kind::NotReachable:
    case Kind::Disconnected:
    case Kind::Replaced:
    case Kind::IdleLimit:
    case Kind::Other:
        return false;
    }
    return false;
}

// What a probe that found the workstation changed says: no login goes to it.
std::optional<Kind> changedWorkstation(ClientSession::Probe probe)
{
    switch (probe) {
    case ClientSession::Probe::OtherCertificate:
        return Kind::Certificate;
    case ClientSession::Probe::NoNla:
        return Kind::NlaNotOffered;
    case ClientSession::Probe::Answered:
    case ClientSession::Probe::NoAnswer:
        break;
    }
    return std::nullopt;
}

} // namespace

ClientSession::ClientSession(Services services)
    : m_s(std::move(services))
    , m_timer(m_s.timers.createTimer())
    , m_awayTimer(m_s.timers.createTimer())
    , m_heldTimer(m_s.timers.createTimer())
{
    m_timer->setTickHandler([this] { restart(); });
    m_awayTimer->setInterval(kAwayMs);
    m_awayTimer->setTickHandler([this] {
        m_awayTimer->setEnabled(false);
        if (m_active && recovering())
            setAway(true);
    });
    m_heldTimer->setTickHandler([this] { checkHeld(); });
}

ClientSession::~ClientSession()
{
    // Whoever listens may be going too.
    stop(false);
}

int ClientSession::pauseBeforeRestart(int restart)
{
    static constexpr int kPauses[] = { 500, 1000, 2000, 3000 };
    constexpr int kCount = static_cast<int>(std::size(kPauses));
    return restart < kCount ? kPauses[restart] : 5000;
}

Done ClientSession::start(const QString &program, const QStringList &arguments,
    const MaskedSecret &password, bool probeFirst)
{
    stop();
    m_program = program;
    m_arguments = arguments;
    m_password = password;
    m_active = true;
    if (probeFirst) {
        const quint64 generation = m_generation;
        probeThen([this, generation](Probe probe) {
            if (generation != m_generation || !m_active)
                return;
            if (probe == Probe::Answered) {
                if (!launch())
                    finishWith(Kind::Other);
                return;
            }
            finishWith(changedWorkstation(probe).value_or(Kind::NotReachable));
        });
        return {};
    }
    const Done launched = launch();
    if (!launched)
        stop();
    return launched;
}

void ClientSession::end()
{
    stop();
}

void ClientSession::stop(bool tell)
{
    m_timer->setEnabled(false);
    m_awayTimer->setEnabled(false);
    m_heldTimer->setEnabled(false);
    m_clientRuns = false;
    if (tell)
        setAway(false);
    m_away = false;
    m_password.clear();
    m_arguments.clear();
    m_program.clear();
    m_restarts = 0;
    m_pauseStep = 0;
    m_logins = 0;
    m_held = false;
    m_active = false;
    ++m_generation;
}

Done ClientSession::launch()
{
    QByteArray input;
    {
        // Built in place: a temporary would leave a clear copy behind.
        const MaskedSecret::Clear clear(m_password);
        const qsizetype length = qsizetype(std::strlen(clear.c_str()));
        input.reserve(length + 1);
        input.append(clear.c_str(), length);
        input.append('\n');
    }
    m_startedAt = m_s.clock.nowMs();
    m_startLine = m_s.line();
    m_held = false;
    // The tunnel carries no more logins than are left: the bound holds
    // whatever the client tries by itself.
    m_s.allowConnections(kMaxLogins - m_logins);
    const quint64 generation = m_generation;
    const Done started = m_s.starter.startReadingErrors(m_program, m_arguments, input,
        [this, generation](const ProgramStarter::Ending &ending) { ended(generation, ending); });
    WipeSecret(input);
    m_clientRuns = started.ok();
    if (m_clientRuns) {
        m_heldTimer->setInterval(kHeldMs);
        m_heldTimer->setEnabled(true);
    }
    return started;
}

bool ClientSession::heldByNow(qint64 ranMs) const
{
    const LineFacts now = m_s.line();
    // Another session than the client's: when the line last answered is not known for it.
    if (m_startLine.session == 0 || (now.session != 0 && now.session != m_startLine.session))
        return false;
    return ranMs - now.answeredMsAgo >= kLoginAnsweredMs;
}

void ClientSession::checkHeld()
{
    m_heldTimer->setEnabled(false);
    if (!m_active || !m_clientRuns || m_held)
        return;
    const LineFacts now = m_s.line();
    if (now.session != m_startLine.session)
        return;
    if (!heldByNow(m_s.clock.nowMs() - m_startedAt)) {
        // The line has been quiet or gone: ask again when it may have answered.
        m_heldTimer->setInterval(kHeldRecheckMs);
        m_heldTimer->setEnabled(true);
        return;
    }
    sessionHeld();
    if (recovering())
        backAgain();
}

void ClientSession::backAgain()
{
    m_restarts = 0;
    desktopWasBack();
}

void ClientSession::desktopWasBack()
{
    m_pauseStep = 0;
    m_awayTimer->setEnabled(false);
    setAway(false);
}

void ClientSession::setAway(bool away)
{
    if (!away && !m_away)
        return;
    m_away = away;
    if (m_s.away)
        m_s.away(away);
}

void ClientSession::ended(quint64 generation, const ProgramStarter::Ending &ending)
{
    // Every client starts after the workstation answered a probe with its
    // pinned certificate, so a hang-up during the login is named as one.
    const ClientOutcome outcome
        = ClassifyClientOutcome(ending.exitCode, ending.crashed, ending.errorLines, true);
    QString note = RdpClientProgram() + QStringLiteral(" beëindigd met code ")
        + QString::number(ending.exitCode);
    if (!outcome.reason.isEmpty())
        note += QStringLiteral(" (") + outcome.reason + QLatin1Char(')');
    if (generation != m_generation || !m_active) {
        m_s.note(note);
        return;
    }
    m_clientRuns = false;
    m_heldTimer->setEnabled(false);
    m_lastOutcome = outcome;

    const qint64 ranMs = m_s.clock.nowMs() - m_startedAt;
    const LineFacts now = m_s.line();
    // Our own fact: the SSH session the client started on is gone.
    const bool lineLost = m_startLine.session == 0 || now.session != m_startLine.session;
    if (!m_held && heldByNow(ranMs))
        sessionHeld();
    // Each connection the tunnel carried for this client was a login.
    const quint64 carried = now.connections - m_startLine.connections;
    if (!m_held)
        m_logins += int(std::min<quint64>(carried, kMaxLogins));
    m_s.note(note + (lineLost ? QStringLiteral("; verbinding met de school verloren") : QString())
        + (m_held ? QStringLiteral("; sessie had standgehouden") : QString()));

    // Closed, logged off, ended from outside: the user's own end, whatever the line did.
    if (ending.crashed || outcome.kind == Kind::Ended) {
        finish({ outcome, ending.crashed, m_held, false });
        return;
    }
    if (lineLost || (m_held && outcome.sessionLost)) {
        // A held session was back: this loss is a new one, for the pauses
        // and for when to tell the user.
        const bool wasBack = ranMs >= kBackMs && recovering();
        if (m_held && recovering())
            backAgain();
        else if (wasBack)
            desktopWasBack();
        scheduleRestart(!recovering() || wasBack);
        return;
    }
    // Nothing reached the workstation: the client failed here, and would again.
    if (m_held || finalVerdict(outcome.kind) || carried == 0) {
        finish({ outcome, false, m_held, false });
        return;
    }
    afterNoSession(outcome);
}

void ClientSession::afterNoSession(const ClientOutcome &outcome)
{
    const quint64 generation = m_generation;
    probeThen([this, generation, outcome](Probe probe) {
        if (generation != m_generation || !m_active)
            return;
        if (const std::optional<Kind> changed = changedWorkstation(probe)) {
            finishWith(*changed);
            return;
        }
        if (probe == Probe::NoAnswer) {
            // Not a refusal: the workstation (or the school) went away. A
            // recovery keeps trying; a first client says so.
            if (recovering() && m_restarts < kMaxRestarts) {
                scheduleRestart(false);
                return;
            }
            finish({ recovering() ? outcome : ClientOutcome { Kind::NotReachable, 0, {} }, false,
                false, false });
            return;
        }
        // The workstation is there and this login did not become a session.
        if (outcome.kind == Kind::LoginRefused || m_logins >= kMaxLogins) {
            finish({ outcome, false, false, true });
            return;
        }
        if (!launch())
            finishWith(Kind::Other);
    });
}

void ClientSession::sessionHeld()
{
    m_held = true;
    m_logins = 0;
    m_s.allowConnections(-1);
}

void ClientSession::probeThen(std::function<void(Probe)> next)
{
    // The probe's own connection carries no login; nothing else gets through meanwhile.
    m_s.allowConnections(1);
    m_s.probe([this, next = std::move(next)](Probe probe) {
        m_s.allowConnections(0);
        next(probe);
    });
}

void ClientSession::scheduleRestart(bool newRecovery)
{
    if (m_restarts >= kMaxRestarts) {
        finish({ m_lastOutcome, false, false, false });
        return;
    }
    m_timer->setInterval(pauseBeforeRestart(m_pauseStep));
    m_timer->setEnabled(true);
    ++m_pauseStep;
    ++m_restarts;
    if (newRecovery && m_s.lineGone && m_s.lineGone())
        setAway(true);
    else if (newRecovery)
        m_awayTimer->setEnabled(true);
}

void ClientSession::restart()
{
    m_timer->setEnabled(false);
    if (!m_active)
        return;
    const quint64 generation = m_generation;
    // A line that is down gets probes, never logins.
    probeThen([this, generation](Probe probe) {
        if (generation != m_generation || !m_active)
            return;
        if (const std::optional<Kind> changed = changedWorkstation(probe)) {
            finishWith(*changed);
            return;
        }
        if (probe == Probe::NoAnswer) {
            // Told as such if the trying ends here.
            m_lastOutcome.kind = Kind::NotReachable;
            m_s.note(QStringLiteral("Werkstation antwoordt niet; opnieuw proberen (poging ")
                + QString::number(m_restarts) + QStringLiteral(")"));
            if (m_away)
                setAway(true);
            scheduleRestart(false);
            return;
        }
        if (m_logins >= kMaxLogins) {
            finish({ m_lastOutcome, false, false, true });
            return;
        }
        m_s.note(QStringLiteral("Verbinding met het werkstation verbroken; ") + RdpClientProgram()
            + QStringLiteral(" opnieuw gestart (poging ") + QString::number(m_restarts)
            + QStringLiteral(")"));
        if (!launch()) {
            // The program could not even start: no point in trying it again.
            finishWith(Kind::Other);
            return;
        }
        // Told again: what is away may have changed (the school back, the
        // workstation not yet).
        if (m_away)
            setAway(true);
    });
}

void ClientSession::finish(const End &end)
{
    stop();
    m_s.finished(end);
}

void ClientSession::finishWith(ClientOutcome::Kind kind)
{
    finish({ { kind, 0, {} }, false, false, false });
}
