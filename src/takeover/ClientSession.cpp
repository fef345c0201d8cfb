#include "takeover/ClientSession.h"

#include "core/Timers.h"
#include "core/Waiter.h"
#include "takeover/ClientOutcome.h"
#include "takeover/RdpLaunch.h"

#include <cstring>

namespace {

using Kind = ClientOutcome::Kind;

// A restarted client that failed before a session: the tunnel under it is
// not back yet, unless the workstation named a verdict on the login itself.
bool notThroughYet(const ClientOutcome &outcome)
{
    if (outcome.sessionLost)
        return true;
    switch (outcome.kind) {
    case Kind::NotReachable:
    case Kind::Other:
        return true;
    case Kind::LoginRefused:
        // A hang-up after the workstation's TLS answer, not a named refusal:
        // tried again, a few times only (see kMaxHangUps).
        return outcome.reason == QLatin1String("ERRCONNECT_CONNECT_TRANSPORT_FAILED");
    case Kind::Ended:
    case Kind::AccountBlocked:
    case Kind::Certificate:
    case Kind::NlaNotOffered:
        return false;
    }
    return false;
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
    m_heldTimer->setInterval(kHeldMs);
    m_heldTimer->setTickHandler([this] {
        m_heldTimer->setEnabled(false);
        if (m_active && m_clientRuns)
            backAgain();
    });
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

QString ClientSession::start(
    const QString &program, const QStringList &arguments, const QString &password)
{
    stop();
    m_program = program;
    m_arguments = arguments;
    m_password.set(password);
    m_active = true;
    const QString failure = launch();
    if (!failure.isEmpty())
        stop();
    return failure;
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
    m_hangUps = 0;
    m_active = false;
    ++m_generation;
}

QString ClientSession::launch()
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
    const quint64 generation = m_generation;
    const QString failure = m_s.starter.startReadingErrors(m_program, m_arguments, input,
        [this, generation](const ProgramStarter::Ending &ending) { ended(generation, ending); });
    WipeSecret(input);
    m_clientRuns = failure.isEmpty();
    // A restarted client that runs this long has its session back.
    if (m_clientRuns && recovering())
        m_heldTimer->setEnabled(true);
    return failure;
}

void ClientSession::backAgain()
{
    m_restarts = 0;
    m_hangUps = 0;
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
    // The first client starts only after the certificate was read: the
    // workstation answered. A restarted one may find the tunnel not back yet,
    // so only its own certificate check tells that the workstation answered.
    const ClientOutcome outcome
        = ClassifyClientOutcome(ending.exitCode, ending.crashed, ending.errorLines, !recovering());
    QString note = RdpClientProgram() + QStringLiteral(" beëindigd met code ")
        + QString::number(ending.exitCode);
    if (!outcome.reason.isEmpty())
        note += QStringLiteral(" (") + outcome.reason + QLatin1Char(')');
    m_s.note(note);
    if (generation != m_generation || !m_active)
        return;
    m_clientRuns = false;
    m_heldTimer->setEnabled(false);

    const qint64 ranMs = m_s.clock.nowMs() - m_startedAt;
    const bool retry = outcome.sessionLost || (recovering() && notThroughYet(outcome));
    // A desktop that was back: this loss is a new one, for the pauses and for
    // when to tell the user.
    const bool wasBack = outcome.sessionLost && ranMs >= kBackMs;
    if (retry && ranMs >= kHeldMs)
        backAgain();
    else if (wasBack)
        desktopWasBack();
    // A workstation that hangs up on the login may be refusing a password
    // changed meanwhile: never so often that the account gets locked.
    if (recovering() && outcome.kind == Kind::LoginRefused)
        ++m_hangUps;
    if (retry && m_restarts < kMaxRestarts && m_hangUps <= kMaxHangUps) {
        const bool newRecovery = !recovering() || wasBack;
        m_timer->setInterval(pauseBeforeRestart(m_pauseStep));
        m_timer->setEnabled(true);
        ++m_pauseStep;
        ++m_restarts;
        if (newRecovery && m_s.lineGone && m_s.lineGone())
            setAway(true);
        else if (newRecovery)
            m_awayTimer->setEnabled(true);
        return;
    }
    stop();
    if (m_s.finished)
        m_s.finished(outcome, ending.crashed);
    if (outcome.kind != Kind::Ended)
        m_s.failed(outcome);
}

void ClientSession::restart()
{
    m_timer->setEnabled(false);
    if (!m_active)
        return;
    m_s.note(QStringLiteral("Verbinding met het werkstation verbroken; ") + RdpClientProgram()
        + QStringLiteral(" opnieuw gestart (poging ") + QString::number(m_restarts)
        + QStringLiteral(")"));
    const QString failure = launch();
    if (failure.isEmpty()) {
        // Told again: what is away may have changed (the school back, the
        // workstation not yet).
        if (m_away)
            setAway(true);
        return;
    }
    // The program could not even start: no point in trying it again.
    stop();
    m_s.failed({ Kind::Other, 0, {} });
}
