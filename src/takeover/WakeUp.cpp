/*
 * Runs one wake-up attempt for a workstation as a small state machine behind a modal window. Start
 * resets the run's fields and blocks in runModal; meanwhile Form_Activate makes the first request
 * and switches the timers on. Wake ticks move WakeStatus from address to port to reachable by
 * asking pages of the school server, while the log tick keeps the clock and the time limit. Code
 * that calls CloseDialog sets CloseStatus first, and Start turns that status into an address or a
 * problem. m_open tells the handlers whether a run is still going.
 */
#include "takeover/WakeUp.h"

#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/MessageBoxes.h"
#include "core/MessageText.h"
#include "core/Session.h"
#include "core/Timers.h"
#include "core/Waiter.h"
#include "tunnel/PageFetcher.h"
#include "tunnel/SchoolPages.h"

#include <QRegularExpression>
#include <cmath>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
constexpr int kWakeIntervalMs = 10000;
constexpr int kPortFoundIntervalMs = 1000;
constexpr int kLogIntervalMs = 1000;
constexpr int kProgressIntervalMs = 500;

} // namespace

bool IsUsableWorkstationAddress(const QString &address)
{
    // 253 characters is the longest host name DNS can carry in text form.
    if (address.isEmpty() || address.size() > 253)
        return false;
    // Dotted IPv4 addresses pass as host names; IPv6 has hex digits and colons.
    static const QRegularExpression hostName(
        QStringLiteral("\\A[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\\z"));
    // At least one colon is required, which a host name cannot have. The length limit of 45 at the
    // match is that of the longest IPv6 text, one with an IPv4 tail.
    static const QRegularExpression ipv6(QStringLiteral("\\A[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*\\z"));
    return hostName.match(address).hasMatch()
        || (address.size() <= 45 && ipv6.match(address).hasMatch());
}

WakeUp::WakeUp(Services services)
    : m_s(services)
    , m_wakeTimer(services.timers.createTimer())
    , m_logTimer(services.timers.createTimer())
    , m_progressTimer(services.timers.createTimer())
{
    // These two intervals are only starting values: Start sets its own before Form_Activate
    // enables a timer.
    m_wakeTimer->setInterval(3000);
    m_progressTimer->setInterval(100);
    m_logTimer->setInterval(kLogIntervalMs);
    m_wakeTimer->setTickHandler([this] { WakeTimer_Timer(); });
    m_logTimer->setTickHandler([this] { LogTimer_Timer(); });
    m_progressTimer->setTickHandler([this] { ProgressTimer_Timer(); });
}

// Defined here because the header only forward-declares Timer, and unique_ptr needs the full type
// to delete it.
WakeUp::~WakeUp() = default;

QString WakeUp::missingMacText()
{
    return QStringLiteral("De juiste gegevens om het werkstation op te kunnen starten ontbreken.")
        + kCrLf + kCrLf + QStringLiteral("Meld dit aan uw ict-er.");
}

QString WakeUp::wakeErrorText()
{
    return QStringLiteral("Er is een fout opgetreden bij het ontwaken van het werkstation.") + kCrLf
        + kCrLf + QStringLiteral("Meld dit aan uw ict-er.");
}

QString WakeUpDialog::cancelledText()
{
    return QStringLiteral("Het overnemen is geannuleerd.");
}

// Whole minutes by integer division: 600 gives 10 and 180 gives 3.
QString WakeUpDialog::timeoutText(int maxWaitTime)
{
    return QStringLiteral("Het overnemen van het werkstation is automatisch gestopt na ")
        + QString::number(maxWaitTime / 60) + QStringLiteral(" minuten.");
}

Result<QString> WakeUp::Start(const WorkstationToWake &workstation)
{
    PCPoweredOff = workstation.poweredOff;
    clientMAC = workstation.mac;
    clientName = workstation.name;
    clientIP.clear();
    ErrorMessage.clear();
    m_log.clear();
    m_s.view.setLog(m_log);
    WakeStatus = Waiting::ForAddress;
    CloseStatus = Closed::Open;
    MaxWaitTime = PCPoweredOff ? 600 : 180;
    m_s.view.setCaption(clientName + QStringLiteral(" overnemen"));
    // The limit counts from here, before the window shows, so time spent in requests counts too.
    m_startMs = m_s.waiter.nowMs();
    m_wakeTimer->setInterval(kWakeIntervalMs);
    m_logTimer->setInterval(kLogIntervalMs);
    m_progressTimer->setInterval(kProgressIntervalMs);
    // 10000 / 500 = 20 steps, so the bar fills in the time of one wake interval.
    m_progressMax = kWakeIntervalMs / kProgressIntervalMs;
    setProgress(0);
    for (WakeUpView::Step step :
        { WakeUpView::Step::WakeSignal, WakeUpView::Step::HasIP, WakeUpView::Step::HasRDP }) {
        m_s.view.setStepDone(step, false);
        m_s.view.setStepBusy(step, false);
    }

    // Checked after the reset, so the accessors already describe this run. The problem carries no
    // text because the box has just told the user, and CloseStatus stays Open.
    if (clientMAC.isEmpty()) {
        m_s.boxes.show(MessageIcon::Warning, QStringLiteral("Afstandsbediening"), missingMacText());
        return Problem { ProblemKind::Missing, {} };
    }
    // Must be set before runModal: Form_Activate runs inside that call and gives up when the run
    // is not open.
    m_open = true;
    m_s.view.runModal();
    // However the dialog went, nothing of it keeps running.
    m_open = false;
    m_wakeTimer->setEnabled(false);
    m_logTimer->setEnabled(false);
    m_progressTimer->setEnabled(false);

    switch (CloseStatus) {
    case Closed::Finished:
        return clientIP;
    case Closed::Timeout:
        return Problem { ProblemKind::Unreachable, timeoutText(MaxWaitTime) };
    case Closed::Cancelled:
        return Problem { ProblemKind::Cancelled, cancelledText() };
    case Closed::Error:
        return Problem { ProblemKind::Failed, ErrorMessage };
    case Closed::Open:
        break;
    }
    // The close box: the user ended it and needs no word about it.
    return Problem { ProblemKind::Cancelled, {} };
}

void WakeUp::Form_Activate()
{
    // Sets m_elapsed first, since AddLogLine stamps its lines with it; without this the first line
    // would carry no time or that of an earlier run.
    LogTimer_Timer();
    if (!m_open)
        return;
    // After a start signal the address is first asked for at the next wake tick. A workstation
    // that is already on is tested at once.
    if (PCPoweredOff) {
        m_s.view.setWakeSignalText(QStringLiteral("Het opstartsignaal is verzonden..."));
        SendWakeUp();
    } else {
        m_s.view.setWakeSignalText(QStringLiteral("Initialiseren..."));
        m_s.view.setStepDone(WakeUpView::Step::WakeSignal, true);
        TestIPAddress();
    }
    // A failed start signal has closed the dialog by now; going on would switch on timers of a
    // finished run.
    if (!m_open)
        return;
    if (PCPoweredOff)
        m_progressTimer->setEnabled(true);
    m_wakeTimer->setEnabled(true);
    m_logTimer->setEnabled(true);
}

void WakeUp::CancelButton_Click()
{
    if (!m_open)
        return;
    CloseStatus = Closed::Cancelled;
    CloseDialog();
}

void WakeUp::Form_Unload()
{
    // CloseStatus stays Open here, which Start reports as Cancelled without text. The window is
    // already closing by itself, so hideDialog is not called.
    if (!m_open)
        return;
    m_wakeTimer->setEnabled(false);
    m_logTimer->setEnabled(false);
    m_progressTimer->setEnabled(false);
    m_open = false;
}

void WakeUp::SendWakeUp()
{
    m_s.view.setStepBusy(WakeUpView::Step::WakeSignal, true);
    const QString reply
        = RequestPage(QStringLiteral("abpcwakeup.php?mac=") + QueryValue(clientMAC));
    // Only the exact reply "ok" counts. An empty one, as after a failed request, ends the run
    // here, whereas the two tests below simply try again at a later tick.
    if (reply == QLatin1String("ok")) {
        AddLogLine(QStringLiteral("Het opstartsignaal is verzonden..."));
        m_s.view.setStepDone(WakeUpView::Step::WakeSignal, true);
    } else {
        ErrorMessage = wakeErrorText();
        CloseStatus = Closed::Error;
        CloseDialog();
    }
    m_s.view.setStepBusy(WakeUpView::Step::WakeSignal, false);
}

void WakeUp::TestIPAddress()
{
    m_s.view.setStepBusy(WakeUpView::Step::HasIP, true);
    const QString reply = RequestPage(QStringLiteral("abpciptest.php?mac=") + QueryValue(clientMAC)
        + QStringLiteral("&name=") + QueryValue(clientName));
    if (!reply.isEmpty()) {
        m_s.diagnostics.DebugMessage(QStringLiteral("Ontvangen IP-adres: ") + reply, true);
        AddLogLine(QStringLiteral("Het werkstation is aangemeld op het netwerk..."));
        m_s.view.setStepDone(WakeUpView::Step::HasIP, true);
        // Status and address are both in place before pending events run, so a wake tick handled
        // there would go to the port test with this address.
        WakeStatus = Waiting::ForPort;
        clientIP = reply;
        m_s.waiter.runPendingEvents();
        TestRDPPort();
    } else {
        AddLogLine(QStringLiteral("Bezig met aanmelden..."));
    }
    m_s.view.setStepBusy(WakeUpView::Step::HasIP, false);
}

void WakeUp::TestRDPPort()
{
    m_s.view.setStepBusy(WakeUpView::Step::HasRDP, true);
    const QString reply
        = RequestPage(QStringLiteral("abpcporttest.php?ip=") + QueryValue(clientIP));
    if (reply == QLatin1String("ok")) {
        AddLogLine(QStringLiteral("Het werkstation is bereikbaar..."));
        m_s.view.setStepDone(WakeUpView::Step::HasRDP, true);
        WakeStatus = Waiting::Reachable;
        m_wakeTimer->setInterval(kPortFoundIntervalMs);
    } else {
        AddLogLine(QStringLiteral("Bezig met controleren..."));
    }
    m_s.view.setStepBusy(WakeUpView::Step::HasRDP, false);
}

void WakeUp::WakeTimer_Timer()
{
    // Each tick acts on the status it finds. A run whose port has answered is therefore closed by
    // a later tick, not by the test itself, and the user sees the third step turn green.
    if (WakeStatus == Waiting::ForAddress) {
        TestIPAddress();
    } else if (WakeStatus == Waiting::ForPort) {
        TestRDPPort();
    } else if (WakeStatus == Waiting::Reachable) {
        CloseStatus = Closed::Finished;
        CloseDialog();
    }
    // The run may have ended in this tick; the progress timer must not be started again then.
    if (!m_open)
        return;
    m_progressTimer->setEnabled(true);
    setProgress(0);
    m_wakeTimer->setInterval(kWakeIntervalMs);
}

void WakeUp::LogTimer_Timer()
{
    const double elapsed = double(m_s.waiter.nowMs() - m_startMs) / 1000.0;
    // Rounded for display: 125.6 seconds become 126, shown as "02:06".
    const qint64 s = std::llround(elapsed);
    m_elapsed = QStringLiteral("%1:%2")
                    .arg(s / 60, 2, 10, QLatin1Char('0'))
                    .arg(s % 60, 2, 10, QLatin1Char('0'));
    m_s.view.setElapsed(m_elapsed);
    // Compares the unrounded time, so at exactly 600 seconds the run still goes on. The m_open
    // test keeps a late call from replacing the outcome of a closed run.
    if (m_open && elapsed > MaxWaitTime) {
        CloseStatus = Closed::Timeout;
        CloseDialog();
    }
}

void WakeUp::ProgressTimer_Timer()
{
    // Stays full at the maximum until the next wake tick sets it back to 0.
    if (m_progress < m_progressMax)
        setProgress(m_progress + 1);
}

// Waits for the request to finish, sleeping 10 ms at a time, so callers get their answer as a
// plain return value. Failure comes back as an empty string, the same as an empty page.
QString WakeUp::RequestPage(const QString &page)
{
    const QString url = SchoolPageUrl(m_s.session.webPort, m_s.state.altPath, page);
    const Result<QString> reply = m_s.inet1.OpenURL(url);
    while (m_s.inet1.StillExecuting())
        m_s.waiter.sleepFor(10);
    // A request that failed is no answer yet; the wait limit still ends the dialog.
    if (!reply) {
        m_s.diagnostics.DebugMessage(reply.problem().text, false);
        return {};
    }
    return TrimSpaces(*reply);
}

void WakeUp::AddLogLine(const QString &text)
{
    // The newest line goes on top. Its time is that of the last log tick, not of this call.
    m_log = m_elapsed + QStringLiteral(": ") + text + kCrLf + m_log;
    m_s.view.setLog(m_log);
}

// Callers set CloseStatus beforehand, because Start reads it as soon as runModal returns. Timers
// and m_open go off before the window is hidden, so an event handled during the hiding or the
// pause finds the run closed.
void WakeUp::CloseDialog()
{
    m_wakeTimer->setEnabled(false);
    m_logTimer->setEnabled(false);
    m_progressTimer->setEnabled(false);
    m_open = false;
    m_s.view.hideDialog();
    Pause(m_s.waiter, 100);
}

void WakeUp::setProgress(int value)
{
    m_progress = value;
    m_s.view.setProgress(m_progress, m_progressMax);
}
