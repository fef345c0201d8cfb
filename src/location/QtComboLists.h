#pragma once

#include <QString>

class QComboBox;

// Sorts the lines of the box in place and selects the first one.
void SortComboList(QComboBox *box);

// Adds the names of the profiles in the folder to the box's list and sorts it;
// callers clear the list first.
void ListProfiles(const QString &folder, QComboBox *box);
