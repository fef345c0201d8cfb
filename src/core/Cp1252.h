#pragma once

#include <QByteArray>
#include <QString>

// Text <-> Windows-1252 bytes, the code page of the settings files and of the
// school server's replies. Characters without a code become '?' unless the
// caller asks to know (ok = false).
QByteArray toCp1252(const QString &text, bool *ok = nullptr);
QString fromCp1252(const QByteArray &bytes);

// The code of one character in Windows-1252, or -1 when it has none.
int cp1252Code(QChar c);
QChar cp1252Char(unsigned char code);
