#pragma once

#include <QString>
#include <QStringList>

// The names of the location profiles in folder, in the order in which the
// file system lists them: every file whose name ends in "ini" in any case,
// less its last four characters (School.INI gives School, Abcini gives Ab).
// A missing folder, or none given yet, lists nothing.
QStringList ProfileNames(const QString &folder);

// The file of profile name in folder. Profiles are addressed without regard to
// case, so "school" finds School.ini on a file system that tells case apart;
// when no file matches, the path as typed (name + ".ini").
QString ProfileFilePath(const QString &folder, const QString &name);
