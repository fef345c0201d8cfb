#pragma once

#include <QString>

// Any text on its way into a message box: texts from a server, a library or a
// file may hold control characters, escape sequences or direction overrides
// that garble or disguise what the box says. Keeps line feeds and tabs, turns
// CR LF into a line feed, removes every other control character and the
// direction embeddings, overrides and isolates, and cuts what no one could
// read in a box anyway.
QString PlainMessageText(const QString &text);

// The same without the cut, for standard error.
QString WithoutControlCharacters(const QString &text);

// Trims spaces only (line breaks and tabs stay), as the servers' replies are compared.
QString TrimSpaces(const QString &text);

// The longest text a box shows; the rest is cut with an ellipsis.
inline constexpr qsizetype kMaxMessageTextLength = 4000;
