// Every window whole at the scale it runs at: no text wider than its place,
// every window with its frame on a screen of 800 x 600 (offscreen, and under
// Xvfb with a window manager, window_manager_test.sh), at 100 %, 150 %, 200 %
// and with a larger font setting. A window whose size is given (the main
// window's) may be shrunk to the screen if its controls stay reachable. With
// KOVRA_SCREENSHOT_DIR set each window is saved as a picture to look at.

#include "app/QtProgram.h"
#include "common/LoopbackServices.h"
#include "common/TestSupport.h"
#include "common/TunnelFakes.h"
#include "location/frmConnectPCList.h"
#include "location/frmPassword.h"
#include "settings/frmOptions.h"
#include "takeover/TakeoverFlow.h"
#include "takeover/dlgWakeUp.h"
#include "takeover/frmAdvanced.h"
#include "takeover/frmConnectRDP.h"
#include "takeover/frmRDPLogin.h"
#include "tunnel/frmSockets.h"
#include "ui/QtDutchTranslations.h"
#include "ui/QtWindowFonts.h"
#include "ui/QtWindowLook.h"
#include "update/dlgVersionCheck.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTranslator>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Texts that do not fit the place they are drawn in.
QStringList cutTexts(QWidget *window)
{
    QStringList cut;
    const auto check = [&](QWidget *widget, const QString &text, int room) {
        if (text.isEmpty() || !widget->isVisibleTo(window))
            return;
        const int needed = widget->fontMetrics().horizontalAdvance(plain(text));
        if (needed > room)
            cut.append(QStringLiteral("%1 \"%2\": %3 > %4")
                           .arg(widget->objectName(), text)
                           .arg(needed)
                           .arg(room));
    };
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->wordWrap() && label->pixmap().isNull())
            check(label, label->text(), label->contentsRect().width());
        // Wrapped text: all its lines in the label's height.
        const QRect room = label->contentsRect();
        if (label->wordWrap() && label->isVisibleTo(window) && !label->text().isEmpty()) {
            const int needed = label->fontMetrics()
                                   .boundingRect(room, Qt::TextWordWrap | label->alignment(),
                                       plain(label->text()))
                                   .height();
            if (needed > room.height())
                cut.append(QStringLiteral("%1 \"%2\": %3 lines high > %4")
                               .arg(label->objectName(), label->text())
                               .arg(needed)
                               .arg(room.height()));
        }
    }
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
        check(button, button->text(), button->contentsRect().width() - 4);
    for (QLineEdit *box : window->findChildren<QLineEdit *>()) {
        if (box->echoMode() == QLineEdit::Normal)
            check(box, box->text(), box->contentsRect().width() - 4);
    }
    return cut;
}

void save(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("KOVRA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    const QString setting = qEnvironmentVariableIsSet("QT_FONT_DPI")
        ? QStringLiteral("fontdpi") + qEnvironmentVariable("QT_FONT_DPI")
        : QStringLiteral("scale") + qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    window->grab().save(QStringLiteral("%1/%2-%3.png").arg(folder, name, setting));
}

// The part of a control that shows: its rectangle cut by each parent's, in
// the window's coordinates.
QRect shownPart(QWidget *control, QWidget *window)
{
    QRect shown(control->mapTo(window, QPoint(0, 0)), control->size());
    for (QWidget *up = control->parentWidget(); up && up != window; up = up->parentWidget())
        shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    return shown & window->rect();
}

// A scroll area that holds the window's controls, if it has one.
QScrollArea *scrollerOf(QWidget *window)
{
    for (auto *area : window->findChildren<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (area->isVisibleTo(window) && area->geometry() == window->rect())
            return area;
    }
    return nullptr;
}

// Controls that cannot be brought into view: out of the window, or out of
// what its scroll area can scroll to.
QStringList outOfReach(QWidget *window, bool mayScroll)
{
    QStringList out;
    QScrollArea *scroller = mayScroll ? scrollerOf(window) : nullptr;
    QWidget *content = scroller ? scroller->widget() : window;
    const QRect reach = scroller
        ? QRect(0, 0, scroller->viewport()->width() + scroller->horizontalScrollBar()->maximum(),
            scroller->viewport()->height() + scroller->verticalScrollBar()->maximum())
        : window->rect();
    for (QWidget *control : content->findChildren<QWidget *>()) {
        const bool leaf = qobject_cast<QLabel *>(control)
            || qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)
            || qobject_cast<QComboBox *>(control);
        if (!leaf || !control->isVisibleTo(window))
            continue;
        const QRect place(control->mapTo(content, QPoint(0, 0)), control->size());
        // A control inside a smaller parent (a label in a band) counts as far as it shows.
        const QRect parentPlace(
            control->parentWidget()->mapTo(content, QPoint(0, 0)), control->parentWidget()->size());
        if (!reach.contains(place & parentPlace))
            out.append(control->objectName());
    }
    return out;
}

// Controls that the Tab key reaches but leaves (partly) out of view.
QStringList hiddenWhenFocused(QWidget *window)
{
    QStringList hidden;
    QList<QWidget *> seen;
    for (int step = 0; step < 40; ++step) {
        QWidget *focus = window->focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
        focus = window->focusWidget();
        if (!focus || seen.contains(focus))
            break;
        seen.append(focus);
        if (shownPart(focus, window) != QRect(focus->mapTo(window, QPoint(0, 0)), focus->size()))
            hidden.append(focus->objectName());
    }
    return hidden;
}

bool underWindowManager()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

TEST(WindowScales, EveryWindowIsWholeAndFitsAScreen)
{
    // As the program starts: its fonts and Qt's texts in Dutch.
    LoadWindowFonts();
    QApplication::setFont(windowFont());
    LoadDutchTranslations(*qApp);
    TestDir dir;
    FakeMessageBoxes boxes;
    FakeTcpTable table;
    ProgramSeams seams;
    seams.boxes = &boxes;
    seams.tcpTable = &table;
    seams.instanceLockPath = dir.file(QStringLiteral("kovra.lock"));
    seams.dataFolderCandidates = { dir.file(QStringLiteral("data")) };
    seams.exitProgram = [](int) {};
    seams.openUrl = [](const QUrl &) { return true; };
    seams.networkModuleDir = QStringLiteral(KOVRA_NETWORK_MODULE_DIR);
    seams.makeTunnel = [](const AppState &) -> std::unique_ptr<Tunnel> {
        return std::make_unique<FakeTunnel>();
    };
    pointServicesAtLoopback(dir.file(QStringLiteral("data/settings.ini")));
    Program program(seams);
    ASSERT_TRUE(program.start({ QStringLiteral("kovra") }));
    program.mainWindow().cboProfiles()->setEditText(QStringLiteral("Demo"));
    program.workstationWindow().cboPCSelect()->addItem(
        QStringLiteral("pc-aan (staat aan, niemand aangemeld)"));

    dlgWakeUp wake;
    wake.setCaption(QStringLiteral("pc-uit wordt opgestart"));
    wake.setWakeSignalText(QStringLiteral("Het opstartsignaal is verzonden..."));
    frmRDPLogin login;
    frmPassword password;
    QMessageBox question(QMessageBox::Question, QStringLiteral("Afstandsbediening"),
        QStringLiteral("Weet u zeker dat u het profiel Demo wilt verwijderen?"),
        QMessageBox::Yes | QMessageBox::No);
    dlgVersionCheck update;

    // sized: the window's size is given (the main window's, and the windows
    // of its size); shrunk to the screen it must scroll to every control.
    const struct {
        QWidget *window;
        const char *name;
        bool sized;
    } windows[] = {
        { &program.mainWindow(), "main", true },
        { &program.workstationWindow(), "workstations", true },
        // Again with the notice over its banner while a lost desktop stays away.
        { &program.workstationWindow(), "workstations-notice", true },
        { &program.optionsWindow(), "options", false },
        { &program.advancedWindow(), "advanced", true },
        { &program.socketsWindow(), "sockets", false },
        { &wake, "wakeup", false },
        { &login, "login", false },
        { &password, "password", false },
        { &question, "messagebox", false },
        // Its progress bar's full width is given, wider than 200 % leaves.
        { &update, "update", true },
    };
    for (const auto &[window, name, sized] : windows) {
        if (QLatin1String(name) == QLatin1String("workstations-notice"))
            program.workstationWindow().showLineNotice(
                TakeoverFlow::workstationAwayText(QStringLiteral("pc-lokaal-214-achter")));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window)) << name;
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << name;
        // The window manager frames the window after it is mapped.
        const QWindow *handle = window->windowHandle();
        if (underWindowManager()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return handle->frameMargins().top() > 0; }, 3000))
                << name;
            // Time for the window to follow it.
            QTest::qWait(200);
        }
        EXPECT_EQ(cutTexts(window).join(u", ").toStdString(), "") << name;
        const QRect screen = window->screen()->availableGeometry();
        const QRect outer = handle->frameGeometry();
        EXPECT_TRUE(screen.contains(outer))
            << name << ": " << outer.x() << "," << outer.y() << " " << outer.width() << "x"
            << outer.height() << " on " << screen.width() << "x" << screen.height();
        EXPECT_EQ(outOfReach(window, sized).join(u", ").toStdString(), "") << name;
        // As it opens, before the focus walk scrolls it.
        save(window, QLatin1String(name));
        EXPECT_EQ(hiddenWhenFocused(window).join(u", ").toStdString(), "") << name;
        window->hide();
    }
    program.endProgram();
    for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}
