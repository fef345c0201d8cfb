#include "app/QtTakeoverView.h"

#include "takeover/frmConnectRDP.h"
#include "takeover/frmRDPLogin.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

// Shift held as "Overnemen" is pressed, by mouse or keyboard, asks the login
// also when one is remembered; the question is asked while the press is handled.
TEST(QtTakeoverView, ShiftOnOvernemenAsksTheLoginAnyway)
{
    frmConnectRDP workstations;
    frmRDPLogin login;
    QWidget wakeUp;
    QtTakeoverView view([&]() -> frmConnectRDP & { return workstations; },
        [&]() -> QWidget & { return wakeUp; }, [&]() -> frmRDPLogin & { return login; });
    std::vector<bool> asked;
    QObject::connect(&workstations, &frmConnectRDP::overnemenClicked, &workstations,
        [&] { asked.push_back(view.loginToBeAsked()); });
    auto *overnemen = workstations.findChild<QPushButton *>(QStringLiteral("cmdVerbinden"));
    ASSERT_NE(overnemen, nullptr);
    workstations.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&workstations));

    QTest::mouseClick(overnemen, Qt::LeftButton);
    QTest::mouseClick(overnemen, Qt::LeftButton, Qt::ShiftModifier);
    overnemen->setFocus();
    QTest::keyClick(overnemen, Qt::Key_Space);
    QTest::keyClick(overnemen, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(asked, (std::vector<bool> { false, true, false, true }));
}
