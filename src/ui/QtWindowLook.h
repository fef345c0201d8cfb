#pragma once

#include "ui/QtColours.h"

#include <QFont>
#include <QPoint>
#include <QString>

class QFrame;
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

// Where a window opens beside another: 600 twips right and 1000 below its corner.
QPoint besideOffset();

// The corner of a window's frame, as the window system has it now. QWidget::pos()
// can lag: a window shown again may keep a frame of zero size until it moves,
// and then the next window would open a title bar lower.
QPoint frameCorner(const QWidget &window);

// Tahoma 8.25, the windows' own font (11 pixels, scaled with the windows).
QFont windowFont();
// MS Sans Serif 8.25, the font of the boxes and lists, where it can scale;
// Tahoma otherwise.
QFont boxFont();

void makeWhite(QWidget *widget);

// What every window of the program sets first: its name (for the tests), its
// icon, caption, font and white look, its fixed size in twips, and that it
// stays on the screen (clampPlace: also where its owner put it).
void SetUpWindow(QWidget *window, const char *objectName, const QString &caption, int widthTwips,
    int heightTwips, bool clampPlace);

// A button of the usual size at a place in twips, named for the tests.
QPushButton *makeButton(QWidget *parent, const char *objectName, const QString &text, int leftTwips,
    int topTwips, int widthTwips = 1335, int heightTwips = 375);

// A band of the program's blue at a place in twips, named for the tests; text
// on it is white. Also the progress bars, which grow from width 0.
QFrame *makeBand(QWidget *parent, const char *objectName, int leftTwips, int topTwips,
    int widthTwips, int heightTwips);
