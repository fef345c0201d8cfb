/*
 * Turns a slider position from 0 to 4 into its on-screen words, and keeps the chosen position in
 * the settings file as decimal text that is checked again on loading.
 */
#include "takeover/DisplaySize.h"

#include "settings/IniFile.h"

#include <QStringList>

QString ResolutionLabel(int position)
{
    static const QStringList labels {
        QStringLiteral("640 x 480"),
        QStringLiteral("800 x 600"),
        QStringLiteral("1024 x 768"),
        QStringLiteral("1280 x 960"),
        QStringLiteral("Volledig scherm"),
    };
    if (position < 0 || position >= labels.size())
        return {};
    return labels.at(position);
}

int SliderPositionFor(const QString &stored)
{
    bool ok = false;
    const int value = stored.toInt(&ok);
    // "7", "-1", "abc" and an empty text all end at position 1, the "800 x 600" of
    // ResolutionLabel.
    if (!ok || value < 0 || value > 4)
        return 1;
    return value;
}

int LoadSliderPosition(const QString &settingsFile)
{
    return SliderPositionFor(
        ReadIniValue(settingsFile, QStringLiteral("General"), QStringLiteral("Resolution")));
}

void StoreSliderPosition(const QString &settingsFile, int position)
{
    WriteIniValue(settingsFile, QStringLiteral("General"), QStringLiteral("Resolution"),
        QString::number(position));
}
