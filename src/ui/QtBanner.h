#pragma once

#include <QPixmap>
#include <QSize>

class QLabel;
class QWidget;

// The banner across the top of the windows, drawn rather than shipped: the
// blue one normally, the green one once a location has workstations that can
// be switched on.
enum class BannerKind { Normal, Green };

QPixmap DrawBanner(QSize size, BannerKind kind);

// The blue banner and its green twin (drawn when first shown) at the top.
class Banners {
public:
    // At the top, 6330 x 1080 twips unless a size is given.
    explicit Banners(QWidget *parent, QSize size = {});
    void showGreen(bool green);

private:
    QLabel *m_normal;
    QLabel *m_green;
};
