/*
 * Builds the fixed-size wake-up window and shows what is pushed to it through WakeUpView; it
 * decides nothing about the run itself. runModal arms a flag and blocks in exec, the show event
 * then leads to one activated signal, and hideDialog or the close box ends the loop. The button
 * and the close box are passed on as signals. The three step rows sit in one array indexed by the
 * Step enum, so table, array and enum must keep the same order.
 */
#include "takeover/dlgWakeUp.h"

#include "ui/QtScreenFit.h"
#include "ui/QtWindowIcon.h"
#include "ui/QtWindowLook.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

namespace {

constexpr int kIconSize = 32;

// Grey: the step is pending; green with a tick: the step is done.
QPixmap DrawStepIcon(bool done)
{
    QPixmap pixmap(kIconSize, kIconSize);
    // A new pixmap has undefined contents, so the corners around the circle must be cleared.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(done ? bannerGreen() : stepGrey());
    painter.drawEllipse(QRectF(2, 2, kIconSize - 4, kIconSize - 4));
    // Set only after the circle, which is drawn without an outline; the white pen is for the mark
    // on top.
    painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (done) {
        // The points are pixels in the 32 x 32 picture and do not scale with kIconSize.
        QPainterPath tick;
        tick.moveTo(9, 16.5);
        tick.lineTo(14, 21.5);
        tick.lineTo(23, 11);
        painter.drawPath(tick);
    } else {
        painter.drawLine(QPointF(10, 16), QPointF(22, 16));
    }
    return pixmap;
}

// The size follows from 9.75 x 96 / 72 = 13.
QFont stepFont()
{
    QFont font = windowFont();
    // 9.75 points at 96 dots per inch, in pixels like the rest of the window.
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

} // namespace

dlgWakeUp::dlgWakeUp(QWidget *parent)
    : QDialog(parent,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint)
{
    // Whole on a screen of 800 x 600 at 200 %, frame included.
    SetUpWindow(this, "dlgWakeUp", QStringLiteral("Werkstation overnemen"), 5925, 4275, true);

    // One entry for each Step, in the order of the enum: row() uses the enum value as index into
    // the rows filled from here.
    const struct {
        const char *icon;
        const char *label;
        const char *busy;
        const char *text;
        const char *step;
    } names[] = {
        { "imgWakeSignal", "lblWakeSignal", "lblWakeUpBusy", "Het opstartsignaal is verzonden...",
            "Stap 1, opstartsignaal verzenden" },
        { "imgHasIP", "lblHasIP", "lblHasIPBusy", "Het werkstation heeft zich gemeld...",
            "Stap 2, werkstation meldt zich op het netwerk" },
        { "imgHasRDP", "lblHasRDP", "lblHasPortBusy", "Het werkstation is beschikbaar...",
            "Stap 3, werkstation bereikbaar voor het externe bureaublad" },
    };
    for (int i = 0; i < 3; ++i) {
        // Rows start at 120, 660 and 1200; each is 480 high, which leaves 60 between them.
        const int top = 120 + i * 540;
        StepRow &r = m_rows[i];
        r.step = QString::fromUtf8(names[i].step);
        r.icon = new QLabel(this);
        r.icon->setObjectName(QLatin1String(names[i].icon));
        r.icon->setGeometry(px(120), px(top), kIconSize, kIconSize);
        // Grey matches StepRow's initial done = false, so setStepDone(step, false) on a fresh
        // window has nothing to redraw.
        r.icon->setPixmap(DrawStepIcon(false));
        r.icon->setAccessibleName(r.step + QStringLiteral(": nog niet gereed"));
        r.label = new QLabel(QString::fromUtf8(names[i].text), this);
        r.label->setObjectName(QLatin1String(names[i].label));
        r.label->setFont(stepFont());
        r.label->setGeometry(px(780), px(top), px(3960), px(480));
        r.busy = new QLabel(QStringLiteral("bezig"), this);
        r.busy->setObjectName(QLatin1String(names[i].busy));
        r.busy->setFont(stepFont());
        r.busy->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Starts where the label ends (780 + 3960 = 4740) and ends at 5805, the right edge of the
        // bar and the log below.
        r.busy->setGeometry(px(4740), px(top), px(1065), px(480));
        r.busy->hide();
    }

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("TimerProgressBar"));
    m_progress->setAccessibleName(QStringLiteral("Tijd tot de volgende controle"));
    m_progress->setTextVisible(false);
    m_progress->setGeometry(px(120), px(1770), px(5685), px(120));

    m_log = new QTextEdit(this);
    m_log->setObjectName(QStringLiteral("StartupLog"));
    m_log->setAccessibleName(QStringLiteral("Verloop"));
    m_log->setReadOnly(true);
    m_log->setAcceptRichText(false);
    // A bar that is always there keeps the text width the same, so lines do not wrap anew once the
    // log grows past the window.
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont logFont = windowFont();
    logFont.setBold(true);
    m_log->setFont(logFont);
    QPalette logPalette = m_log->palette();
    logPalette.setColor(QPalette::Text, bannerGreen());
    m_log->setPalette(logPalette);
    m_log->setGeometry(px(120), px(1980), px(5685), px(1680));

    m_elapsed = new QLabel(this);
    m_elapsed->setObjectName(QStringLiteral("lblTimeElapsed"));
    m_elapsed->setAccessibleName(QStringLiteral("Verstreken tijd"));
    m_elapsed->setGeometry(px(120), px(3840), px(2000), px(300));

    m_cancel = makeButton(this, "CancelButton", QStringLiteral("Annuleren"), 4470, 3780);
    // Signal to signal: a click only reports the wish to cancel. The window stays open until
    // hideDialog is called.
    connect(m_cancel, &QPushButton::clicked, this, &dlgWakeUp::cancelClicked);
}

dlgWakeUp::StepRow &dlgWakeUp::row(Step step)
{
    // A new Step value needs a larger m_rows and another entry in the constructor's table, or this
    // reads past the array.
    return m_rows[static_cast<int>(step)];
}

const dlgWakeUp::StepRow &dlgWakeUp::row(Step step) const
{
    return m_rows[static_cast<int>(step)];
}

void dlgWakeUp::setCaption(const QString &text)
{
    setWindowTitle(text);
}

void dlgWakeUp::setWakeSignalText(const QString &text)
{
    row(Step::WakeSignal).label->setText(text);
}

void dlgWakeUp::setStepBusy(Step step, bool busy)
{
    row(step).busy->setVisible(busy);
}

void dlgWakeUp::setStepDone(Step step, bool done)
{
    StepRow &r = row(step);
    // Skips the redraw when the picture already shows this state.
    if (r.done == done && !r.icon->pixmap().isNull())
        return;
    r.done = done;
    r.icon->setPixmap(DrawStepIcon(done));
    r.icon->setAccessibleName(
        r.step + (done ? QStringLiteral(": gereed") : QStringLiteral(": nog niet gereed")));
}

bool dlgWakeUp::stepShownDone(Step step) const
{
    return row(step).done;
}

void dlgWakeUp::setLog(const QString &text)
{
    // The log arrives with CR LF line ends, while Qt's text widgets count a single LF as the line
    // break. The text is replaced as a whole because new lines are put on top.
    m_log->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void dlgWakeUp::setElapsed(const QString &text)
{
    m_elapsed->setText(text);
}

void dlgWakeUp::setProgress(int value, int maximum)
{
    // Range before value: QProgressBar ignores a value outside its current range.
    m_progress->setRange(0, maximum);
    m_progress->setValue(value);
}

void dlgWakeUp::runModal()
{
    // Armed for each run, so that a show event outside runModal sends no activated signal.
    m_activationPending = true;
    m_cancel->setFocus();
    exec();
}

void dlgWakeUp::hideDialog()
{
    // Hiding a dialog ends the event loop of its exec, and with that runModal returns.
    hide();
}

void dlgWakeUp::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_activationPending)
        return;
    // Cleared at once, so a second show event in the same run, such as after minimizing, does not
    // start the logic twice.
    m_activationPending = false;
    // After the window is on screen, as its activation would be.
    QTimer::singleShot(0, this, [this] {
        // By the time the timer fires the window may have been closed again. The delay also lets
        // exec enter its loop first, so a handler that hides the dialog really ends it.
        if (isVisible())
            emit activated();
    });
}

void dlgWakeUp::closeEvent(QCloseEvent *event)
{
    // The close box ends the dialog without an outcome; Esc (reject) does nothing.
    emit closedByUser();
    // done() hides the window and ends exec. The base class's closeEvent would call reject(),
    // which does nothing here, and then refuse to close.
    done(QDialog::Rejected);
    event->accept();
}

// QDialog calls this for the Esc key; closeEvent goes around it through done().
void dlgWakeUp::reject()
{
    // Esc does not cancel a takeover; "Annuleren" does.
}
