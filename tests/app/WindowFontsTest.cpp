#include "common/TestSupport.h"
#include "ui/QtWindowFonts.h"
#include "ui/QtWindowLook.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

const QString kWineFonts = QStringLiteral("/usr/share/wine/fonts");

} // namespace

TEST(WindowFonts, MissingOrDamagedFilesAddNothing)
{
    TestDir dir;
    EXPECT_TRUE(LoadWindowFonts(dir.file(QStringLiteral("absent"))).isEmpty());
    for (const char *name : { "tahoma.ttf", "ms_sans_serif.ttf" })
        writeBytes(dir.file(QLatin1String(name)), QByteArrayLiteral("not a font at all"));
    EXPECT_TRUE(LoadWindowFonts(dir.path()).isEmpty());
}

// fonts-wine is installed by scripts/install-deps; its fonts sit outside
// fontconfig's folders, so before loading them the windows get a substitute.
TEST(WindowFonts, WineFontsGiveTheWindowsTheirOwnFamilies)
{
    ASSERT_TRUE(QFileInfo::exists(kWineFonts + QStringLiteral("/tahoma.ttf")))
        << "fonts-wine missing";
    const QStringList families = LoadWindowFonts(kWineFonts);
    EXPECT_TRUE(families.contains(QStringLiteral("Tahoma")))
        << families.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(QFontInfo(windowFont()).family(), QStringLiteral("Tahoma"));
    // Every font of the windows scales: no bitmap font at 150 % or 200 %.
    EXPECT_FALSE(families.contains(QStringLiteral("MS Sans Serif")));
    for (const QFont &font : { windowFont(), boxFont() }) {
        EXPECT_TRUE(QFontDatabase::isSmoothlyScalable(QFontInfo(font).family()))
            << QFontInfo(font).family().toStdString();
        EXPECT_EQ(QFontInfo(font).pixelSize(), 11);
    }
    QFont bold = windowFont();
    bold.setBold(true);
    EXPECT_EQ(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
    EXPECT_TRUE(QFontInfo(bold).bold());
}

namespace {

// The darkness of a text drawn black on white, summed over its pixels.
qint64 ink(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    QImage image(
        metrics.horizontalAdvance(text) + 4, metrics.height() + 4, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(2, 2 + metrics.ascent(), text);
    painter.end();
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            sum += 255 - line[x];
    }
    return sum;
}

} // namespace

// The wake-up dialog's bold step texts: bold letters, not the regular ones on
// wider advances (thin text with gaps between the letters).
TEST(WindowFonts, BoldTextIsDrawnBold)
{
    LoadWindowFonts(kWineFonts);
    const QString text = QStringLiteral("Het werkstation heeft zich gemeld...");
    for (int pixels : { 11, 13, 26 }) {
        QFont regular = windowFont();
        regular.setPixelSize(pixels);
        QFont bold = regular;
        bold.setBold(true);
        const double perAdvanceRegular
            = double(ink(regular, text)) / QFontMetrics(regular).horizontalAdvance(text);
        const double perAdvanceBold
            = double(ink(bold, text)) / QFontMetrics(bold).horizontalAdvance(text);
        EXPECT_GT(perAdvanceBold, perAdvanceRegular * 1.2) << pixels << " px";
    }
}
