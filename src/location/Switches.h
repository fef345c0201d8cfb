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

// Why the window system did not start: nothing names a display (DISPLAY,
// WAYLAND_DISPLAY, QT_QPA_PLATFORM), the one named does not answer, or Qt's
// part for it does not load.
enum class WindowSystemFailure { NoDisplay, DisplayUnreachable, PartNotLoaded };
// Which one, from the environment and Qt's messages before it gave up.
WindowSystemFailure WindowSystemFailureOf(bool displayNamed, const QStringList &qtMessages);
// The one line on standard error for it.
QString WindowSystemFailureLine(WindowSystemFailure failure);
