#pragma once

#include <QString>
#include <QStringList>

struct Switches
{
    bool debugmode = false;
    QString altPath;
};

// The command line as one text, split at every single blank: "-d" and "-a"
// exactly, in any order and place; everything else is ignored.
Switches ParseSwitches(const QString &commandLine);

// The arguments after the program's path, joined the way the platform's
// command line text holds them.
QString CommandLineText(const QStringList &arguments);
