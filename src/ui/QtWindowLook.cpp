#include "ui/QtWindowLook.h"

#include "ui/QtScreenFit.h"
#include "ui/QtWindowIcon.h"

#include <QFontDatabase>
#include <QFrame>
#include <QPalette>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

QPoint besideOffset()
{
    return { px(600), px(1000) };
}

QPoint frameCorner(const QWidget &window)
{
    // Only when QWidget has no frame while the window system has one: its own
    // figure rounds as its move() does at fractional scales.
    const QWindow *handle = window.windowHandle();
    if (handle && window.isVisible() && window.pos() == window.geometry().topLeft()
        && !handle->frameMargins().isNull())
        return handle->framePosition();
    return window.pos();
}

namespace {

// 8.25 points at 96 dots per inch, the size the twip layout was made for. In
// pixels, so that a larger font setting (QT_FONT_DPI) cannot push text out of
// the fixed boxes; the scale factor still enlarges everything alike.
constexpr int kFontPixels = 11;

// A bitmap font is drawn as spread-out letters at any size but its own few,
// which every scale but 100 % asks for: only fonts that scale are used.
QString scalable(const QString &family, const QString &instead)
{
    return QFontDatabase::isSmoothlyScalable(family) ? family : instead;
}

} // namespace

QFont windowFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(kFontPixels);
    return font;
}

QFont boxFont()
{
    QFont font(scalable(QStringLiteral("MS Sans Serif"), QStringLiteral("Tahoma")));
    font.setPixelSize(kFontPixels);
    return font;
}

void makeWhite(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
}

QFrame *makeBand(QWidget *parent, const char *objectName, int leftTwips, int topTwips,
    int widthTwips, int heightTwips)
{
    auto *band = new QFrame(parent);
    band->setObjectName(QLatin1String(objectName));
    band->setFrameShape(QFrame::NoFrame);
    band->setAutoFillBackground(true);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, windowBlue());
    palette.setColor(QPalette::WindowText, Qt::white);
    band->setPalette(palette);
    band->setGeometry(px(leftTwips), px(topTwips), px(widthTwips), px(heightTwips));
    return band;
}

QPushButton *makeButton(QWidget *parent, const char *objectName, const QString &text, int leftTwips,
    int topTwips, int widthTwips, int heightTwips)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setGeometry(px(leftTwips), px(topTwips), px(widthTwips), px(heightTwips));
    button->setAutoDefault(false);
    return button;
}

void SetUpWindow(QWidget *window, const char *objectName, const QString &caption, int widthTwips,
    int heightTwips, bool clampPlace)
{
    window->setObjectName(QLatin1String(objectName));
    SetWindowIcon(window);
    window->setWindowTitle(caption);
    window->setFont(windowFont());
    makeWhite(window);
    window->setFixedSize(px(widthTwips), px(heightTwips));
    KeepOnScreen(window, clampPlace);
}
