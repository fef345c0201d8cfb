#pragma once

#include <QString>
#include <QStringList>

// The names of the location profiles in folder, in the order in which the
// file system lists them: every file whose name ends in "ini" in any case,
// less its last four characters (School.INI gives School, Abcini gives Ab).
// A missing folder, or none given yet, lists nothing.
QStringList ProfileNames(const QString &folder);
