#pragma once

#include <QString>

// libssh, the C library (strerror, gai_strerror) and Qt explain a failure in
// English. A teacher gets the cause in Dutch when we know it, never the
// English itself: that is for debug mode.

// The cause in Dutch, without a full stop, when the raw text names one we
// know; empty otherwise.
QString DutchReason(const QString &raw);

// What a box adds after its own sentence: a line "Oorzaak: ..." when the
// cause is known, and in debug mode a line with the raw text. Each line
// starts with CR LF; empty when there is nothing to add.
QString ReasonLines(const QString &raw, bool debug);
