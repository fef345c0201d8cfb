/*
 * Drives a real window with simulated clicks and keys and checks what it shows and which signals
 * it sends out. The window only reports a wish, such as taking over or refreshing, so signal spies
 * stand where the rest of the program would listen. The tests cover the idle window, the busy
 * state that blocks input, and the notice about the connection that leaves everything usable.
 * Controls are looked up by object name, so renaming one breaks the tests.
 */
#include "takeover/frmConnectRDP.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

TEST(frmConnectRDP, ControlsAndWhatTheyAsk)
{
    frmConnectRDP window;
    // A child of a window that isn't shown counts as not visible, so without this the checks for
    // hidden parts would pass whatever their state.
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("KOVRA Afstandsbediening"));
    EXPECT_EQ(window.size(), QSize(423, 159));
    EXPECT_FALSE(window.cboPCSelect()->isEditable());
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("Label1"))->text(),
        QStringLiteral("Kies uit bovenstaande lijst het werkstation dat u wilt overnemen."));
    EXPECT_FALSE(window.fraBezig()->isVisible());
    EXPECT_EQ(window.lblWait()->text(), QStringLiteral("Bezig met overnemen..."));
    EXPECT_FALSE(window.findChild<QLabel *>(QStringLiteral("imgGreen"))->isVisible());
    window.showGreenBanner(true);
    EXPECT_TRUE(window.findChild<QLabel *>(QStringLiteral("imgGreen"))->isVisible());

    struct Button {
        const char *name;
        const char *text;
        // A pointer to the signal lets one loop check that each button sends its own signal.
        void (frmConnectRDP::*signal)();
    };
    const Button buttons[] = {
        { "cmdVerbinden", "Overnemen", &frmConnectRDP::overnemenClicked },
        { "cmdTerug", "Verversen", &frmConnectRDP::verversenClicked },
        { "cmdHelp", "Help", &frmConnectRDP::helpClicked },
        { "cmdGeavanceerd", "Geavanceerd", &frmConnectRDP::geavanceerdClicked },
        { "cmdAnnuleren", "Sluiten", &frmConnectRDP::sluitenClicked },
    };
    for (const Button &b : buttons) {
        auto *button = window.findChild<QPushButton *>(QLatin1String(b.name));
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), QLatin1String(b.text));
        // The spy has to exist before the click, as it records only what is sent from then on.
        // Exactly one signal is expected, so a button connected twice fails too.
        QSignalSpy spy(&window, b.signal);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(spy.count(), 1) << b.name;
    }
    EXPECT_TRUE(window.findChild<QPushButton *>(QStringLiteral("cmdVerbinden"))->isDefault());

    // Esc is "Verversen"; the close box ends the program without the tunnels.
    QSignalSpy back(&window, &frmConnectRDP::verversenClicked);
    // The key goes to the window and not to a button, so it has to work wherever the focus is.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(back.count(), 1);
    QSignalSpy closed(&window, &frmConnectRDP::closeBoxClicked);
    window.close();
    EXPECT_EQ(closed.count(), 1);
}

TEST(frmConnectRDP, WhileBusyTheHintGoesAndWhatDoesNotReactLooksDisabled)
{
    frmConnectRDP window;
    window.show();
    auto *hint = window.findChild<QLabel *>(QStringLiteral("Label1"));
    const QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    // The five buttons of the test above. The loops below work on this list, so the count shows
    // that none was missed and that a new one needs a decision.
    ASSERT_EQ(buttons.size(), 5);

    window.showBusy(QStringLiteral("Opstarten, dit kan enkele minuten duren..."));
    EXPECT_TRUE(window.fraBezig()->isVisible());
    EXPECT_FALSE(hint->isVisible());
    EXPECT_FALSE(window.cboPCSelect()->isEnabled());
    QSignalSpy overnemen(&window, &frmConnectRDP::overnemenClicked);
    for (QPushButton *button : buttons) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
        // Clicking a disabled button must have no effect; the spy confirms this for the take-over
        // signal after all five clicks.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(overnemen.count(), 0);

    // Has to undo all that showBusy changed: the frame goes, and the hint, the list and the
    // buttons come back.
    window.hideBusy();
    EXPECT_FALSE(window.fraBezig()->isVisible());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(window.cboPCSelect()->isEnabled());
    for (QPushButton *button : buttons)
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
}

TEST(frmConnectRDP, TheLineNoticeIsReadWhileTheWindowStaysUsable)
{
    frmConnectRDP window;
    window.show();
    QLabel *notice = window.lblVerbinding();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());

    // The tags are there on purpose: they must come back as literal characters.
    const QString text = QStringLiteral("De verbinding met de school is weggevallen. <b>x</b>");
    window.showLineNotice(text);
    // Repeating the same notice must leave it visible with the text unchanged and not doubled.
    window.showLineNotice(text);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), text);
    EXPECT_EQ(notice->textFormat(), Qt::PlainText) << "text from afar is never markup";
    EXPECT_EQ(notice->accessibleName(), QStringLiteral("Verbinding"));
    EXPECT_EQ(notice->accessibleDescription(), text);

    // Everything still reacts: the way back and out are there.
    for (QPushButton *button : window.findChildren<QPushButton *>())
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QSignalSpy verversen(&window, &frmConnectRDP::verversenClicked);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(verversen.count(), 1);

    // An empty text takes the notice away and clears its accessible name, so a screen reader has
    // no leftover label to announce.
    window.showLineNotice({});
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(notice->accessibleName().isEmpty());
}
