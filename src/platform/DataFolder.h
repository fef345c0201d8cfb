#pragma once

#include <QString>
#include <QStringList>

// Where settings and profiles live, in order of preference: the folder named
// by KOVRA_DATA_DIR; else the program's own folder when it is writable, then
// the user's configuration folder ($XDG_CONFIG_HOME/kovra).
QStringList DataFolderCandidates();

// The pure rule behind it, for tests.
QStringList DataFolderCandidates(const QString &envOverride, const QString &programDir,
                                 bool programDirWritable, const QString &configHome);
