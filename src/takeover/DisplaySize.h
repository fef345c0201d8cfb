#pragma once

#include <QString>

// The display size dialog's five slider positions and their words.

// "640 x 480" ... "Volledig scherm"; empty for a position outside 0 to 4.
QString ResolutionLabel(int position);

// Where the slider starts for a stored "Resolution": a missing value is
// position 1, and so is anything the slider cannot show.
int SliderPositionFor(const QString &stored);

// The stored choice, read from / written to key "Resolution" of section
// "General" in the settings file.
int LoadSliderPosition(const QString &settingsFile);
void StoreSliderPosition(const QString &settingsFile, int position);
