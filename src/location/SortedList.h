#pragma once

#include <QString>
#include <QStringList>

// The order of the pick lists: by Windows-1252 character code, a prefix first,
// so capitals come before small letters and "10" before "9".
bool ComesAfter(const QString &a, const QString &b);

void SwapItems(QString &a, QString &b);

// Ascending over the whole list, in the order of ComesAfter.
void SortArray(QStringList &items);

// The lines a combo box holds after sorting: sorted, empty lines left out.
QStringList SortedComboLines(const QStringList &lines);
