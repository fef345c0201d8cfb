#pragma once

#include <QColor>

// The program's blue (banners, bands, the progress bars) and the green of the
// banner shown when a workstation can be switched on, with their dark ends.
inline QColor windowBlue()
{
    return QColor(51, 163, 220);
}
inline QColor windowBlueDark()
{
    return QColor(18, 74, 128);
}
inline QColor bannerGreen()
{
    return QColor(141, 199, 63);
}
inline QColor bannerGreenDark()
{
    return QColor(62, 122, 34);
}
// The grey of a wake-up step not reached yet.
inline QColor stepGrey()
{
    return QColor(190, 190, 190);
}
// The pale yellow of a notice the user must read while the window goes on.
inline QColor noticeYellow()
{
    return QColor(255, 244, 186);
}
