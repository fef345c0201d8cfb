#pragma once

#include <QString>

// A new, empty temporary file for a download: "<prefix>XXXXXX.tmp" in a
// folder of its own (owner only) under tempRoot. The prefix is the first three
// characters of the program's name. Empty when no such file can be made.
//   NewTempFile(QDir::tempPath(), "kovra")  ->  /tmp/kovra-update-Ab12Cd/kovX1y2Z3.tmp
QString NewTempFile(const QString &tempRoot, const QString &programName);
