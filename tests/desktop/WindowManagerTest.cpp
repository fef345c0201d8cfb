// Windows do not jump, with a window manager (openbox) framing and placing
// them, run by tests/desktop/window_manager_test.sh at each scale: the
// workstation window opens exactly where the main window was, and going back
// puts the main window where the workstation window was. Measured as the X
// server has the frames (xwininfo), frame included, in screen pixels.
#include "app/QtConnectView.h"
#include "core/EventLoopWaiter.h"
#include "desktop/DesktopRig.h"
#include "location/frmConnectPCList.h"
#include "location/frmPassword.h"
#include "takeover/frmConnectRDP.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <ostream>

// Frames print as places and sizes.
void PrintTo(const QRect &rect, std::ostream *out)
{
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace {

QString xwininfo(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xwininfo"), arguments);
    if (!process.waitForFinished(5000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

long field(const QString &text, const QString &name)
{
    const QRegularExpression pattern(
        QRegularExpression::escape(name) + QStringLiteral(":\\s*(-?\\d+|0x[0-9a-f]+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toLong(nullptr, 0) : -1;
}

// The window's frame on the X screen: its outermost window below the root,
// the one the window manager made around it.
QRect xFrame(QWidget &window)
{
    QString id = QStringLiteral("0x%1").arg(window.winId(), 0, 16);
    for (int depth = 0; depth < 8; ++depth) {
        const QString tree = xwininfo({ QStringLiteral("-tree"), QStringLiteral("-id"), id });
        const QRegularExpression ids(QStringLiteral("(Root|Parent) window id: (0x[0-9a-f]+)"));
        QString root;
        QString parent;
        for (auto it = ids.globalMatch(tree); it.hasNext();) {
            const auto match = it.next();
            (match.captured(1) == QLatin1String("Root") ? root : parent) = match.captured(2);
        }
        if (root.isEmpty() || parent.isEmpty())
            return {};
        if (parent == root) {
            // Not framed (yet): the window itself stands on the root.
            if (depth == 0)
                return {};
            break;
        }
        id = parent;
    }
    const QString info = xwininfo({ QStringLiteral("-id"), id });
    const long border = field(info, QStringLiteral("Border width"));
    return QRect(int(field(info, QStringLiteral("Absolute upper-left X")) - border),
        int(field(info, QStringLiteral("Absolute upper-left Y")) - border),
        int(field(info, QStringLiteral("Width")) + 2 * border),
        int(field(info, QStringLiteral("Height")) + 2 * border));
}

// Waits (bounded) until the window is shown, framed and where the window
// manager leaves it: the same frame twice, a tenth of a second apart.
QRect settledFrame(QWidget &window)
{
    if (!QTest::qWaitForWindowExposed(&window, 5000))
        return {};
    QRect last;
    for (int i = 0; i < 50; ++i) {
        QTest::qWait(100);
        const QRect now = xFrame(window);
        if (now.isValid() && now == last)
            return now;
        last = now;
    }
    return {};
}

} // namespace

TEST(WindowManager, WorkstationWindowTakesTheMainWindowsPlaceAndGivesItBack)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    DesktopRig rig;
    ASSERT_TRUE(rig.program->start({ QStringLiteral("kovra") }));
    frmConnectPCList &main = rig.program->mainWindow();
    const QRect placed = settledFrame(main);
    ASSERT_TRUE(placed.isValid());
    EXPECT_GT(placed.height(), main.height() * main.devicePixelRatio()) << "no frame";

    // Somewhere else on the screen, as a user drags it.
    const QRect room = main.screen()->availableGeometry();
    const QSize outer = main.frameGeometry().size();
    main.move(room.left() + std::max(0, room.width() - outer.width()) / 3,
        room.top() + std::max(0, room.height() - outer.height()) * 2 / 3);
    const QRect before = settledFrame(main);
    ASSERT_TRUE(before.isValid());

    EventLoopWaiter waiter;
    QtConnectView view(
        main, [&]() -> frmConnectRDP & { return rig.program->workstationWindow(); },
        [&]() -> frmPassword & { return rig.program->passwordWindow(); }, waiter);
    view.showWorkstations({ QStringLiteral("PC01") }, QStringLiteral("PC01"));
    frmConnectRDP &workstations = rig.program->workstationWindow();
    EXPECT_EQ(settledFrame(workstations), before);
    EXPECT_FALSE(main.isVisible());

    // The user moves the workstation window; "Verversen" brings the main
    // window back where that one is now, and again a second time.
    for (int round = 0; round < 2; ++round) {
        workstations.move(room.left() + std::max(0, room.width() - outer.width()) * (2 - round) / 3,
            room.top() + std::max(0, room.height() - outer.height()) / (3 + round));
        const QRect moved = settledFrame(workstations);
        ASSERT_TRUE(moved.isValid());
        auto *back = workstations.findChild<QPushButton *>(QStringLiteral("cmdTerug"));
        ASSERT_NE(back, nullptr);
        back->click();
        EXPECT_EQ(settledFrame(main), moved) << "round " << round;
        EXPECT_FALSE(workstations.isVisible());

        view.showWorkstations({ QStringLiteral("PC01") }, QStringLiteral("PC01"));
        EXPECT_EQ(settledFrame(workstations), moved) << "round " << round;
    }
    EXPECT_TRUE(rig.exits.empty());
}
