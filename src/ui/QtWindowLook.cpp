#include "ui/QtWindowLook.h"

#include "ui/QtBanner.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>

QPoint besideOffset()
{
    return { px(600), px(1000) };
}

QFont windowFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(8.25);
    return font;
}

QFont boxFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);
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

Banners::Banners(QWidget *parent)
    : m_normal(new QLabel(parent))
    , m_green(new QLabel(parent))
{
    const QRect place(0, 0, px(6330), px(1080));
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
