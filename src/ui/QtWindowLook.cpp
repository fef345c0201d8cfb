#include "ui/QtWindowLook.h"

#include "ui/QtBanner.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

QPoint besideOffset()
{
    return { px(600), px(1000) };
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

QPushButton *makeButton(QWidget *parent, const char *objectName, const QString &text, int leftTwips,
    int topTwips, int widthTwips, int heightTwips)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setGeometry(px(leftTwips), px(topTwips), px(widthTwips), px(heightTwips));
    button->setAutoDefault(false);
    return button;
}

Banners::Banners(QWidget *parent, QSize size)
    : m_normal(new QLabel(parent))
    , m_green(new QLabel(parent))
{
    const QRect place(QPoint(0, 0), size.isValid() ? size : QSize(px(6330), px(1080)));
    m_normal->setObjectName(QStringLiteral("imgNormal"));
    m_normal->setGeometry(place);
    m_normal->setPixmap(DrawBanner(place.size(), BannerKind::Normal));
    m_green->setObjectName(QStringLiteral("imgGreen"));
    m_green->setGeometry(place);
    m_green->hide();
}

void Banners::showGreen(bool green)
{
    if (green && m_green->pixmap().isNull())
        m_green->setPixmap(DrawBanner(m_green->size(), BannerKind::Green));
    m_green->setVisible(green);
    m_normal->setVisible(!green);
}
