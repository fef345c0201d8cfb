#include "location/Switches.h"

Switches ParseSwitches(const QString &commandLine)
{
    Switches result;
    const QStringList pieces = commandLine.split(QLatin1Char(' '));
    for (const QString &piece : pieces) {
        if (piece == QLatin1String("-d"))
            result.debugmode = true;
        else if (piece == QLatin1String("-a"))
            result.altPath = QStringLiteral("test/");
    }
    return result;
}

QString CommandLineText(const QStringList &arguments)
{
    return arguments.mid(1).join(QLatin1Char(' '));
}
