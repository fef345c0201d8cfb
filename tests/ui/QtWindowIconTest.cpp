#include "ui/QtWindowIcon.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

TEST(QtWindowIcon, ProgramIconCarriesEveryDrawnSize)
{
    const QIcon icon = ProgramIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : { 16, 24, 32, 48 }) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
        // The image behind each size loads and is not blank.
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        bool drawn = false;
        for (int y = 0; y < size && !drawn; ++y)
            for (int x = 0; x < size && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) != 0;
        EXPECT_TRUE(drawn) << size;
    }
    EXPECT_EQ(sizes.size(), 4);
}

TEST(QtWindowIcon, WindowAndItsTopmostOwnerGetTheIcon)
{
    QDialog owner;
    QDialog middle(&owner);
    QDialog window(&middle);
    ASSERT_TRUE(owner.windowIcon().availableSizes().isEmpty());
    SetWindowIcon(&window);
    EXPECT_EQ(window.windowIcon().availableSizes().size(), 4);
    EXPECT_EQ(owner.windowIcon().availableSizes().size(), 4);
}

TEST(QtWindowIcon, WindowWithoutOwnerGetsTheIcon)
{
    QDialog window;
    ASSERT_TRUE(window.windowIcon().availableSizes().isEmpty());
    SetWindowIcon(&window);
    EXPECT_EQ(window.windowIcon().availableSizes().size(), 4);
}
