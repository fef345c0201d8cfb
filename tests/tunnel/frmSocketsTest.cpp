#include "tunnel/frmSockets.h"

#include "common/TestSupport.h"
#include "platform/TcpTable.h"
#include "tunnel/PortMonitor.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

class FakeTcpTable final : public TcpTableSource {
public:
    std::optional<std::vector<TcpRow>> readIpv4() override
    {
        ++reads;
        return ipv4;
    }
    std::optional<std::set<quint16>> readIpv6LocalPorts() override { return std::set<quint16> {}; }

    std::optional<std::vector<TcpRow>> ipv4 = std::vector<TcpRow> {};
    int reads = 0;
};

class frmSocketsTest : public ::testing::Test {
protected:
    frmSocketsTest()
        : monitor(table, waiter)
        , window(monitor)
    {
        // Not in port order: the window keeps the table's own order.
        table.ipv4 = std::vector<TcpRow> { { TcpState::Listen, 0x0A000005, 50000, 0, 0 },
            { TcpState::TimeWait, 0x7F000001, 22, 0x7F000001, 40000 } };
    }

    QTreeWidget *list() { return window.findChild<QTreeWidget *>(QStringLiteral("ListView1")); }
    QPushButton *button(const char *name)
    {
        return window.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QStringList shownRow(int index)
    {
        QStringList texts;
        const QTreeWidgetItem *item = list()->topLevelItem(index);
        for (int column = 0; item && column < list()->columnCount(); ++column)
            texts << item->text(column);
        return texts;
    }

    FakeTcpTable table;
    FakeWaiter waiter;
    PortMonitor monitor;
    frmSockets window;
};

} // namespace

TEST_F(frmSocketsTest, HasItsControlsWithTheirTexts)
{
    window.Form_Load();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Sockets"));
    EXPECT_EQ(window.objectName(), QStringLiteral("frmSockets"));
    EXPECT_TRUE(window.autoFillBackground());
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_FALSE(window.isModal());
    EXPECT_NE(window.minimumSize(), window.maximumSize()) << "the window is sizable";

    ASSERT_NE(list(), nullptr);
    EXPECT_FALSE(list()->isSortingEnabled());
    ASSERT_EQ(list()->columnCount(), 5);
    const QStringList headers = { QStringLiteral("Local IP Address"), QStringLiteral("Local Port"),
        QStringLiteral("Remote IP Address"), QStringLiteral("Remote Port"),
        QStringLiteral("Status ") };
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(list()->headerItem()->text(column), headers[column]);

    const std::pair<const char *, const char *> buttons[]
        = { { "Command1", "Vernieuwen" }, { "Command2", "Sluiten" }, { "cmdClear", "Clear" } };
    for (const auto &[name, text] : buttons) {
        ASSERT_NE(button(name), nullptr) << name;
        EXPECT_EQ(button(name)->text(), QString::fromLatin1(text));
    }
    EXPECT_TRUE(button("Command2")->isDefault());
}

TEST_F(frmSocketsTest, ShowsTheSnapshotInTheTablesOrder)
{
    window.Form_Load();
    ASSERT_EQ(list()->topLevelItemCount(), 2);
    EXPECT_EQ(shownRow(0),
        (QStringList { QStringLiteral("10.0.0.5"), QStringLiteral("50000"),
            QStringLiteral("0.0.0.0"), QStringLiteral("0"), QStringLiteral("2( listening )") }));
    EXPECT_EQ(shownRow(1),
        (QStringList { QStringLiteral("127.0.0.1"), QStringLiteral("22"),
            QStringLiteral("127.0.0.1"), QStringLiteral("40000"),
            QStringLiteral("11( time wait )") }));
}

TEST_F(frmSocketsTest, FormLoadTwiceKeepsFiveColumnsAndOneCopyOfEachRow)
{
    window.Form_Load();
    window.Form_Load();
    EXPECT_EQ(list()->columnCount(), 5);
    EXPECT_EQ(list()->header()->count(), 5);
    EXPECT_EQ(list()->topLevelItemCount(), 2);
    EXPECT_EQ(table.reads, 2);
}

TEST_F(frmSocketsTest, VernieuwenRebuildsAndClearDoesNothing)
{
    window.Form_Load();
    table.ipv4
        = std::vector<TcpRow> { { TcpState::Established, 0x7F000001, 40001, 0x7F000001, 3389 } };

    QTest::mouseClick(button("cmdClear"), Qt::LeftButton);
    EXPECT_EQ(table.reads, 1);
    EXPECT_EQ(list()->topLevelItemCount(), 2);

    QTest::mouseClick(button("Command1"), Qt::LeftButton);
    EXPECT_EQ(table.reads, 2);
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    EXPECT_EQ(shownRow(0)[1], QStringLiteral("40001"));
    EXPECT_TRUE(monitor.portInList(40001));
}

TEST_F(frmSocketsTest, FollowsRefreshesThatOthersStart)
{
    window.Form_Load();
    table.ipv4 = std::vector<TcpRow> {};
    monitor.refreshAfterPendingEvents();
    EXPECT_EQ(list()->topLevelItemCount(), 0);
}

TEST_F(frmSocketsTest, SluitenEnterAndEscHideTheWindow)
{
    window.Form_Load();
    const std::pair<const char *, std::function<void()>> ways[] = {
        { "Sluiten", [this] { QTest::mouseClick(button("Command2"), Qt::LeftButton); } },
        { "Enter", [this] { QTest::keyClick(&window, Qt::Key_Return); } },
        { "Esc", [this] { QTest::keyClick(&window, Qt::Key_Escape); } },
    };
    for (const auto &[name, press] : ways) {
        window.show();
        ASSERT_TRUE(window.isVisible());
        press();
        EXPECT_FALSE(window.isVisible()) << name;
        EXPECT_EQ(table.reads, 1) << name;
        EXPECT_EQ(list()->topLevelItemCount(), 2) << name << ": hiding loses nothing";
    }
}

TEST_F(frmSocketsTest, OpensBesideTheMainWindowWithoutBeingModal)
{
    QWidget mainWindow;
    mainWindow.resize(500, 400);
    // With room beside it for the whole window on the screen.
    mainWindow.move(20, 50);
    mainWindow.show();

    window.showBeside(&mainWindow);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(
        window.frameGeometry().topLeft(), mainWindow.frameGeometry().topLeft() + QPoint(40, 67));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST_F(frmSocketsTest, LaysOutTheButtonsBottomRightAndTheListAboveThem)
{
    window.show();
    // The layout counts the outer size, frame included.
    const QSize frame = window.frameGeometry().size() - window.size();
    window.resize(QSize(600, 400) - frame);
    ASSERT_EQ(window.frameGeometry().size(), QSize(600, 400));

    // 15 twips a pixel: buttons 1215 x 375, 120 apart, 440 from the bottom.
    EXPECT_EQ(button("cmdClear")->geometry(), QRect(333, 346, 81, 25));
    EXPECT_EQ(button("Command1")->geometry(), QRect(422, 346, 81, 25));
    EXPECT_EQ(button("Command2")->geometry(), QRect(511, 346, 81, 25));
    EXPECT_EQ(list()->geometry(), QRect(8, 8, 584, 338));

    // Too low for the list: its height stays, every other step still runs.
    window.resize(QSize(100, 20) - frame);
    ASSERT_EQ(window.frameGeometry().size(), QSize(100, 20));
    EXPECT_EQ(button("cmdClear")->pos(), QPoint(-167, -34));
    EXPECT_EQ(button("Command1")->pos(), QPoint(-78, -34));
    EXPECT_EQ(button("Command2")->pos(), QPoint(11, -34));
    EXPECT_EQ(list()->geometry(), QRect(8, 8, 84, 338));
}
