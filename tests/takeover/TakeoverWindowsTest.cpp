// The display size dialog, the workstation login and the wake-up window, offscreen.

#include "common/FakeTimers.h"
#include "common/TestSupport.h"
#include "common/TunnelFakes.h"
#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/LoginKeyring.h"
#include "core/Session.h"
#include "settings/IniFile.h"
#include "takeover/DisplaySize.h"
#include "takeover/WakeUp.h"
#include "takeover/dlgWakeUp.h"
#include "takeover/frmAdvanced.h"
#include "takeover/frmRDPLogin.h"
#include "tunnel/PortMonitor.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs what while the next modal dialog is open.
void whileOpen(std::function<void()> what)
{
    // The zero delay queues this until an event loop runs, and that loop is the one inside the
    // blocking dialog call, so whileOpen must come before that call. If no modal window is up yet,
    // what is tried once more after 10 ms, this time without the check. Because what usually
    // captures test locals by reference, the dialog has to be opened in the same scope.
    QTimer::singleShot(0, qApp, [what = std::move(what)] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            QTimer::singleShot(10, qApp, what);
            return;
        }
        what();
    });
}

// Compares equal to an empty QString while nothing is stored, which is how the tests below
// recognise that a cancelled dialog wrote nothing.
QString resolution(const QString &settings)
{
    return ReadIniValue(settings, QStringLiteral("General"), QStringLiteral("Resolution"));
}

// As the program wires it: the window hands its choice on, the owner stores it.
void storeWhenChosen(frmAdvanced &window, const QString &settings)
{
    // The path is captured by value, so the connection does not depend on the caller's string.
    // Using the window as context object ends the connection together with the window.
    QObject::connect(&window, &frmAdvanced::sizeChosen, &window,
        [settings](int position) { StoreSliderPosition(settings, position); });
}

} // namespace

// One window is opened three times in a row, because the point is what it remembers between
// openings: cancelled at position 3, reopened at 3, then confirmed at 4.
TEST(frmAdvanced, ControlsFirstOpeningAndCancelThatKeepsThePosition)
{
    TestDir dir;
    const QString settings = dir.file(QStringLiteral("settings.ini"));
    frmAdvanced window(settings);
    // Counts closedByButton. Cancel, Esc and Enter each raise it by one below, while the close
    // box, tested further on, leaves it alone.
    int focusBack = 0;
    storeWhenChosen(window, settings);
    QObject::connect(&window, &frmAdvanced::closedByButton, &window, [&focusBack] { ++focusBack; });
    EXPECT_EQ(window.windowTitle(), QStringLiteral("KOVRA Afstandsbediening (Geavanceerd)"));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("Label1"))->text(),
        QStringLiteral("Kies de gewenste grootte van het externe bureaublad. "));
    EXPECT_EQ(
        window.findChild<QLabel *>(QStringLiteral("Label2"))->text(), QStringLiteral("Kleiner"));
    EXPECT_EQ(
        window.findChild<QLabel *>(QStringLiteral("Label3"))->text(), QStringLiteral("Groter"));
    // Positions run from 0 to 4: 640 x 480, 800 x 600, 1024 x 768, 1280 x 960 and full screen. The
    // stored setting is this position, not the words.
    EXPECT_EQ(window.Slider1()->minimum(), 0);
    EXPECT_EQ(window.Slider1()->maximum(), 4);
    EXPECT_FALSE(window.Slider1()->accessibleName().isEmpty());
    // Being the default button is what lets Enter on the slider confirm the dialog later in this
    // test.
    EXPECT_TRUE(window.findChild<QPushButton *>(QStringLiteral("cmdDone"))->isDefault());

    // First opening without a stored size: 800 x 600; moving and cancelling stores nothing.
    QString shown;
    // The words are read before the keys are sent, so shown holds the opening position 1. Two
    // steps to the right then bring the slider to 3, and cancelling there leaves something to
    // remember.
    whileOpen([&] {
        shown = window.lblResolution()->text();
        QTest::keyClick(window.Slider1(), Qt::Key_Right);
        QTest::keyClick(window.Slider1(), Qt::Key_Right);
        QTest::mouseClick(
            window.findChild<QPushButton *>(QStringLiteral("cmdAnnuleren")), Qt::LeftButton);
    });
    window.openModal();
    EXPECT_EQ(shown, QStringLiteral("800 x 600"));
    EXPECT_EQ(resolution(settings), QString());
    // Stronger than the empty value above: opening and cancelling must not even create the
    // settings file.
    EXPECT_FALSE(QFile::exists(settings));
    EXPECT_EQ(focusBack, 1);

    // Reopened: where the user left it, with its words; Esc is "Annuleren".
    whileOpen([&] {
        shown = window.lblResolution()->text();
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    window.openModal();
    // Position 3 comes from the window itself, since the settings still hold nothing. Falling back
    // to the default here would show 800 x 600.
    EXPECT_EQ(shown, QStringLiteral("1280 x 960"));
    EXPECT_EQ(window.Slider1()->value(), 3);
    EXPECT_EQ(resolution(settings), QString());
    EXPECT_EQ(focusBack, 2);

    // Enter is "Ok": stores the shown position.
    whileOpen([&] {
        // End jumps to the maximum, 4, whatever the position was. The slider has no use for
        // Return, so that key travels on to the dialog and its default button.
        QTest::keyClick(window.Slider1(), Qt::Key_End);
        shown = window.lblResolution()->text();
        QTest::keyClick(window.Slider1(), Qt::Key_Return);
    });
    window.openModal();
    EXPECT_EQ(shown, QStringLiteral("Volledig scherm"));
    EXPECT_EQ(resolution(settings), QStringLiteral("4"));
    EXPECT_EQ(focusBack, 3);
}

// The first half covers what a stored value turns into, the second half when it is read again: the
// close box discards the position, unlike Cancel, so the next opening goes back to the file.
TEST(frmAdvanced, StoredValueIsReadAtFirstOpeningAndAfterTheCloseBox)
{
    // stored is the raw text put in the settings, position and words are what the dialog must make
    // of it.
    struct Row {
        const char *stored;
        int position;
        const char *words;
    };
    // Two valid values, one number beyond the maximum of 4 and one text that is no number. The
    // last two both end at position 1, the same as when nothing is stored.
    for (const Row row : { Row { "0", 0, "640 x 480" }, Row { "2", 2, "1024 x 768" },
             Row { "9", 1, "800 x 600" }, Row { "x", 1, "800 x 600" } }) {
        TestDir dir;
        const QString settings = dir.file(QStringLiteral("settings.ini"));
        WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("Resolution"),
            QLatin1String(row.stored));
        // A new window for each row, because a window that was already confirmed or cancelled
        // would keep its own position instead of reading the file.
        frmAdvanced window(settings);
        storeWhenChosen(window, settings);
        whileOpen([&] {
            QTest::mouseClick(
                window.findChild<QPushButton *>(QStringLiteral("cmdDone")), Qt::LeftButton);
        });
        window.openModal();
        EXPECT_EQ(window.Slider1()->value(), row.position) << row.stored;
        EXPECT_EQ(window.lblResolution()->text(), QLatin1String(row.words)) << row.stored;
        // Confirming writes the position actually shown, so a stored "9" or "x" is replaced by
        // "1".
        EXPECT_EQ(resolution(settings), QString::number(row.position));
    }

    TestDir dir;
    const QString settings = dir.file(QStringLiteral("settings.ini"));
    frmAdvanced window(settings);
    int focusBack = 0;
    storeWhenChosen(window, settings);
    QObject::connect(&window, &frmAdvanced::closedByButton, &window, [&focusBack] { ++focusBack; });
    // Closing the window directly takes the route of the close box. The slider is moved to 0
    // first, so that a kept position would be told apart from the 3 read later.
    whileOpen([&] {
        window.Slider1()->setValue(0);
        window.close();
    });
    window.openModal();
    EXPECT_EQ(focusBack, 0);
    // Written between the two openings, so a slider at 3 proves that the second opening read the
    // file: the abandoned position was 0 and the default is 1.
    WriteIniValue(
        settings, QStringLiteral("General"), QStringLiteral("Resolution"), QStringLiteral("3"));
    whileOpen([&] { QTest::keyClick(&window, Qt::Key_Escape); });
    window.openModal();
    EXPECT_EQ(window.Slider1()->value(), 3);
}

TEST(frmRDPLogin, AsksUserFirstThenMaskedPasswordAndForgetsIt)
{
    frmRDPLogin window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Aanmelden op werkstation"));
    auto *user = window.findChild<QLineEdit *>(QStringLiteral("txtGebruiker"));
    auto *password = window.findChild<QLineEdit *>(QStringLiteral("txtWachtwoord"));
    // These are assertions that stop the test, since the pointers are dereferenced right after.
    ASSERT_NE(user, nullptr);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(user->accessibleName(), QStringLiteral("Gebruikersnaam"));
    EXPECT_EQ(password->accessibleName(), QStringLiteral("Wachtwoord"));

    // The name is known: typing starts in the password box; the name box comes before it.
    QWidget *focusAtOpen = nullptr;
    QWidget *focusBack = nullptr;
    // Focus is asked of the window rather than of the application, so the result does not depend
    // on the window being active offscreen. The keys go straight to the password box, which is why
    // it does not matter that Backtab has just moved the focus to the name.
    whileOpen([&] {
        EXPECT_EQ(user->text(), QStringLiteral("juf.anna"));
        focusAtOpen = window.focusWidget();
        QTest::keyClick(window.focusWidget(), Qt::Key_Backtab);
        focusBack = window.focusWidget();
        QTest::keyClicks(password, QStringLiteral("Geh3im!"));
        QTest::keyClick(password, Qt::Key_Return);
    });
    // Blocks until the dialog closes. The values are, in order: the user name, whether the login
    // was remembered, whether a keyring is available, the reason when it is not, and the notice to
    // show above the password.
    std::optional<WorkstationLogin> login
        = window.ask({ QStringLiteral("juf.anna"), false, false, {}, {} });
    EXPECT_EQ(focusAtOpen, password);
    EXPECT_EQ(focusBack, user);
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->user, QStringLiteral("juf.anna"));
    EXPECT_EQ(login->password.reveal(), QStringLiteral("Geh3im!"));
    // The widget outlives the question, so the password must be gone from it as soon as the answer
    // has been handed over.
    EXPECT_TRUE(password->text().isEmpty());

    whileOpen([&] {
        EXPECT_TRUE(password->text().isEmpty());
        QTest::keyClicks(password, QStringLiteral("x"));
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    // Cancelling gives no login at all, even though a password had been typed.
    EXPECT_FALSE(window.ask({ QStringLiteral("juf.anna"), false, false, {}, {} }).has_value());
}

TEST(frmRDPLogin, RememberBoxIsReachedByKeyboardAndDisabledWithTheReasonWithoutAKeyring)
{
    frmRDPLogin window;
    auto *password = window.findChild<QLineEdit *>(QStringLiteral("txtWachtwoord"));
    auto *remember = window.findChild<QCheckBox *>(QStringLiteral("chkOnthouden"));
    ASSERT_NE(remember, nullptr);
    // The ampersand marks the shortcut letter in the visible text; the accessible name goes
    // without it.
    EXPECT_EQ(remember->text(), QStringLiteral("Wachtwoord &onthouden"));
    EXPECT_EQ(remember->accessibleName(), QStringLiteral("Wachtwoord onthouden"));

    // Unticked by default; Tab from the password reaches it, Space ticks it.
    QWidget *afterPassword = nullptr;
    // Starts at the opposite of the expected value, so the test fails if the callback never ran.
    bool tickedAtOpen = true;
    whileOpen([&] {
        tickedAtOpen = remember->isChecked();
        QTest::keyClicks(password, QStringLiteral("Geh3im!"));
        QTest::keyClick(password, Qt::Key_Tab);
        afterPassword = window.focusWidget();
        QTest::keyClick(window.focusWidget(), Qt::Key_Space);
        QTest::keyClick(&window, Qt::Key_Return);
    });
    std::optional<WorkstationLogin> login
        = window.ask({ QStringLiteral("juf.anna"), false, true, {}, {} });
    EXPECT_FALSE(tickedAtOpen);
    EXPECT_EQ(afterPassword, remember);
    ASSERT_TRUE(login.has_value());
    EXPECT_TRUE(login->remember);

    // Opened ticked for a remembered login: unticked from the keyboard.
    whileOpen([&] {
        EXPECT_TRUE(remember->isChecked());
        QTest::keyClicks(password, QStringLiteral("x"));
        QTest::keyClick(password, Qt::Key_Tab);
        QTest::keyClick(window.focusWidget(), Qt::Key_Space);
        QTest::keyClick(&window, Qt::Key_Return);
    });
    login = window.ask({ QStringLiteral("juf.anna"), true, true, {}, {} });
    ASSERT_TRUE(login.has_value());
    EXPECT_FALSE(login->remember);

    // No keyring: disabled, unticked, and the tooltip and description say why.
    bool enabled = true;
    QString tip, description;
    whileOpen([&] {
        enabled = remember->isEnabled();
        tip = remember->toolTip();
        description = remember->accessibleDescription();
        QTest::keyClicks(password, QStringLiteral("x"));
        QTest::keyClick(&window, Qt::Key_Return);
    });
    // Remembered is true here on purpose: without a keyring the box must still open unticked and
    // the answer must say not to remember.
    login = window.ask({ QStringLiteral("juf.anna"), true, false, LoginKeyring::lockedText(), {} });
    EXPECT_FALSE(enabled);
    EXPECT_EQ(tip, LoginKeyring::lockedText());
    EXPECT_EQ(description, LoginKeyring::lockedText());
    ASSERT_TRUE(login.has_value());
    EXPECT_FALSE(login->remember);
    EXPECT_FALSE(remember->isChecked());

    // A keyring again: no reason left over.
    whileOpen([&] { QTest::keyClick(&window, Qt::Key_Escape); });
    // The same window is asked again, so a tooltip or disabled state left from the previous
    // question would show up. The answer itself is of no interest.
    window.ask({ QStringLiteral("juf.anna"), false, true, {}, {} });
    EXPECT_TRUE(remember->isEnabled());
    EXPECT_TRUE(remember->toolTip().isEmpty());
}

TEST(frmRDPLogin, ALoginAskedAgainSaysWhyAboveThePasswordAndOnlyThen)
{
    frmRDPLogin window;
    auto *password = window.findChild<QLineEdit *>(QStringLiteral("txtWachtwoord"));
    auto *notice = window.findChild<QLabel *>(QStringLiteral("lblMelding"));
    ASSERT_NE(notice, nullptr);
    const QString why = QStringLiteral("Het werkstation heeft de aanmelding geweigerd.");
    bool shown = false;
    QString name;
    QWidget *focus = nullptr;
    int noticeBottom = 0;
    int passwordTop = 0;
    // Visibility and geometry are taken while the dialog is open: afterwards the label is hidden
    // along with its window, and before that the layout has not been applied.
    whileOpen([&] {
        shown = notice->isVisible();
        name = notice->accessibleName();
        focus = window.focusWidget();
        noticeBottom = notice->geometry().bottom();
        passwordTop = password->geometry().top();
        QTest::keyClicks(password, QStringLiteral("Nieuw1!"));
        QTest::keyClick(password, Qt::Key_Return);
    });
    const std::optional<WorkstationLogin> login
        = window.ask({ QStringLiteral("juf.anna"), true, true, {}, why });
    EXPECT_TRUE(shown);
    EXPECT_EQ(notice->text(), why);
    EXPECT_EQ(name, why);
    EXPECT_EQ(focus, password) << "the name is known: typing starts at the password";
    // Vertical coordinates grow downwards, so a smaller bottom edge means that the notice ends
    // above the password box.
    EXPECT_LT(noticeBottom, passwordTop);
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->password.reveal(), QStringLiteral("Nieuw1!"));

    // The next first question has no such line.
    whileOpen([&] {
        shown = notice->isVisible();
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    window.ask({ QStringLiteral("juf.anna"), false, true, {}, {} });
    EXPECT_FALSE(shown);
}

// Runs the real logic and the real window together on fake pages, timers and message boxes. The
// replies stop the process halfway, with an address found but the port not reachable, so the
// window stays open long enough to be inspected and cancelled.
TEST(dlgWakeUp, ShowsTheStepsLogAndTimeOfItsLogic)
{
    AppState state;
    FakeWaiter waiter;
    FakeTimers timers { waiter };
    Session session;
    FakePageFetcher inet1;
    FakeMessageBoxes boxes;
    Diagnostics diagnostics { boxes };
    dlgWakeUp window;
    WakeUp wake { { state, session, inet1, waiter, timers, diagnostics, boxes, window } };
    // The window merely reports what happens to it; these three connections pass activation,
    // cancelling and closing on to the logic. They must be in place before Start opens the window.
    QObject::connect(&window, &dlgWakeUp::activated, &window, [&wake] { wake.Form_Activate(); });
    QObject::connect(
        &window, &dlgWakeUp::cancelClicked, &window, [&wake] { wake.CancelButton_Click(); });
    QObject::connect(&window, &dlgWakeUp::closedByUser, &window, [&wake] { wake.Form_Unload(); });
    // Has to match the port in the addresses below, as the logic builds its requests from it.
    session.webPort = 40001;
    inet1.replies[QStringLiteral("http://localhost:40001/rdp/abpciptest.php?mac=00%3A11&name=pc01")]
        = FakePageFetcher::Reply::of(QStringLiteral("127.0.0.2"));
    inet1.replies[QStringLiteral("http://localhost:40001/rdp/abpcporttest.php?ip=127.0.0.2")]
        = FakePageFetcher::Reply::of(QStringLiteral("nee"));

    // Esc does not cancel; "Annuleren" does.
    QString title, log, ipName, rdpName;
    bool ipDone = false, rdpDone = true, escClosed = false;
    whileOpen([&] {
        // A second, real delay of 50 ms gives the activated window time to run its first steps
        // before it is read. Title, labels and steps are captured before the keys and the click,
        // since cancelling ends the process.
        QTimer::singleShot(50, &window, [&] {
            title = window.windowTitle();
            ipName = window.findChild<QLabel *>(QStringLiteral("imgHasIP"))->accessibleName();
            rdpName = window.findChild<QLabel *>(QStringLiteral("imgHasRDP"))->accessibleName();
            log = window.findChild<QTextEdit *>(QStringLiteral("StartupLog"))->toPlainText();
            ipDone = window.stepShownDone(WakeUpView::Step::HasIP);
            rdpDone = window.stepShownDone(WakeUpView::Step::HasRDP);
            QTest::keyClick(&window, Qt::Key_Escape);
            escClosed = !window.isVisible();
            QTest::mouseClick(
                window.findChild<QPushButton *>(QStringLiteral("CancelButton")), Qt::LeftButton);
        });
    });
    // Returns once the click on the cancel button has closed the window; its MAC is the one in the
    // first prepared address.
    const Result<QString> address
        = wake.Start({ QStringLiteral("pc01"), QStringLiteral("00:11"), false });
    EXPECT_EQ(title, QStringLiteral("pc01 overnemen"));
    // Two lines and no third: the check began and the workstation was found on the network, but
    // the "nee" for the port adds nothing. The prefix is the elapsed time, still at zero.
    EXPECT_EQ(log,
        QStringLiteral("00:00: Bezig met controleren...\n00:00: Het werkstation is aangemeld op "
                       "het netwerk...\n"));
    EXPECT_TRUE(ipDone);
    EXPECT_FALSE(rdpDone);
    // A screen reader hears the step and its state, not a label that reads as done.
    EXPECT_EQ(ipName, QStringLiteral("Stap 2, werkstation meldt zich op het netwerk: gereed"));
    EXPECT_EQ(rdpName,
        QStringLiteral(
            "Stap 3, werkstation bereikbaar voor het externe bureaublad: nog niet gereed"));
    EXPECT_FALSE(escClosed);
    EXPECT_EQ(wake.closeStatus(), WakeUpDialog::Closed::Cancelled);
    // Cancelling comes back as a failed result of its own kind with a fixed text, so a caller can
    // tell it from other failures.
    EXPECT_TRUE(address.failedWith(ProblemKind::Cancelled));
    EXPECT_EQ(address.problem().text, WakeUpDialog::cancelledText());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("lblTimeElapsed"))->text(),
        QStringLiteral("00:00"));
}
