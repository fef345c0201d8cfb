#pragma once

#include <QStringList>

// The windows ask for Tahoma, whose metrics their twip layout was made for.
// Debian's fonts-wine carries a free font of that name (its MS Sans Serif is
// a bitmap font that cannot scale, so it is left out, and so is its Tahoma
// Bold, drawn with the regular letters),
// but in a folder of its own that fontconfig does not search. Adding them to
// the program's fonts spares Qt the search for a substitute at start-up and
// gives the layout its own metrics. Returns the families added; none when the
// files are not there (the windows then use a substitute).
QStringList LoadWindowFonts(const QString &folder = QStringLiteral("/usr/share/wine/fonts"));
