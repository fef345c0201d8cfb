#pragma once

#include "settings/IniFile.h"

#include <QDir>
#include <QFileInfo>

// Points "UpdateHost" and "HelpHost" of a settings file at 127.0.0.1 port 9,
// where nothing listens: a program under test never asks a host elsewhere.
inline void pointServicesAtLoopback(const QString &settingsFile)
{
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    for (const char *key : { "UpdateHost", "HelpHost" })
        WriteIniValue(settingsFile, QStringLiteral("General"), QLatin1String(key),
            QStringLiteral("https://127.0.0.1:9"));
}
