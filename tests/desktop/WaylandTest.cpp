// The program's windows on a real Wayland compositor (weston, headless), run
// by tests/desktop/wayland_test.sh. Wayland lets no client place its windows:
// they must still open, and the workstation window still replaces the main one.
#include "app/QtConnectView.h"
#include "app/QtProgramIdentity.h"
#include "core/EventLoopWaiter.h"
#include "desktop/DesktopRig.h"
#include "location/frmConnectPCList.h"
#include "location/frmPassword.h"
#include "takeover/frmConnectRDP.h"
#include "tunnel/frmSockets.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

bool exposed(QWidget &window)
{
    return QTest::qWaitForWindowExposed(&window, 5000) && window.windowHandle()->isExposed();
}

} // namespace

TEST(Wayland, RunsOnTheWaylandPlatformWithTheDesktopIdentity)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    ApplyProgramIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("nl.kovra.Kovra"));
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (int side : { 16, 24, 32, 48 })
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

TEST(Wayland, MainWindowOpensAndWindowsBesideItOpenToo)
{
    DesktopRig rig;
    ASSERT_TRUE(rig.program->start({ QStringLiteral("kovra") }));
    frmConnectPCList &main = rig.program->mainWindow();
    ASSERT_TRUE(exposed(main));
    EXPECT_EQ(main.size(), QSize(423, 159));

    // The connections window asks for a place beside the main window; the
    // compositor decides, but the window opens.
    frmSockets &sockets = rig.program->socketsWindow();
    sockets.showBeside(&main);
    EXPECT_TRUE(exposed(sockets));
    sockets.hide();

    // A modal window opens too, and takes typing.
    std::optional<MaskedSecret> typed;
    bool sawPasswordWindow = false;
    QTimer::singleShot(0, &main, [&] {
        frmPassword &password = rig.program->passwordWindow();
        sawPasswordWindow = exposed(password);
        auto *field = password.findChild<QLineEdit *>(QStringLiteral("txtWachtwoord"));
        if (field)
            field->setText(QStringLiteral("geheim"));
        QTest::keyClick(&password, Qt::Key_Return);
    });
    EventLoopWaiter waiter;
    QtConnectView view(
        main, [&]() -> frmConnectRDP & { return rig.program->workstationWindow(); },
        [&]() -> frmPassword & { return rig.program->passwordWindow(); }, waiter);
    typed = view.askPassword();
    EXPECT_TRUE(sawPasswordWindow);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->reveal(), QStringLiteral("geheim"));
    view.hidePasswordWindow();

    // The workstation window replaces the main window.
    view.showWorkstations(
        { QStringLiteral("PC02"), QStringLiteral("PC01") }, QStringLiteral("PC02"));
    frmConnectRDP &workstations = rig.program->workstationWindow();
    EXPECT_TRUE(exposed(workstations));
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(workstations.size(), main.size());
    EXPECT_EQ(workstations.cboPCSelect()->currentText(), QStringLiteral("PC02"));
    EXPECT_TRUE(rig.exits.empty());
}
