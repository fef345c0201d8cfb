#pragma once

#include <QString>
#include <QStringList>

struct Switches {
    bool debugmode = false;
    QString altPath;
};

// The command line as one text, split at every single blank: "-d" and "-a"
// exactly, in any order and place; everything else is ignored.
Switches ParseSwitches(const QString &commandLine);

// The arguments after the program's path, joined the way the platform's
// command line text holds them.
QString CommandLineText(const QStringList &arguments);

// "--version" and "--help" answer on standard output without starting the
// program (and without a display). They are pieces of the command line like
// the switches; the first of them wins.
enum class InfoRequest { None, Version, Help };
InfoRequest ParseInfoRequest(const QString &commandLine);
// The text to print for a request other than None, ending in a line break.
QString InfoText(InfoRequest request);

// The one line on standard error when the window system cannot start:
// displayNamed when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM names one, so
// the screen is there and Qt's part for it would not load.
QString WindowSystemFailureLine(bool displayNamed);
