#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// What the program's windows share: sizes drawn in twips, the white look,
// the two fonts and the banner across the top.

// Twips to pixels, at 15 twips a pixel, rounded half up (sizes may be negative
// while a window is tiny).
constexpr int px(int twips)
{
    const int n = twips * 2 + 15;
    return n >= 0 ? n / 30 : -((-n + 29) / 30);
}

// The program's blue (banners, bands, the progress bar) and the green of the
// banner shown when a workstation can be switched on.
inline QColor windowBlue()
{
    return QColor(51, 163, 220);
}
inline QColor bannerGreen()
{
    return QColor(141, 199, 63);
}

// Where a window opens beside another: 600 twips right and 1000 below its corner.
QPoint besideOffset();

// Tahoma 8.25, the windows' own font (11 pixels, scaled with the windows).
QFont windowFont();
// MS Sans Serif 8.25, the font of the boxes and lists, where it can scale;
// Tahoma otherwise.
QFont boxFont();

void makeWhite(QWidget *widget);

// A button of the usual size at a place in twips, named for the tests.
QPushButton *makeButton(QWidget *parent, const char *objectName, const QString &text, int leftTwips,
    int topTwips, int widthTwips = 1335, int heightTwips = 375);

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
