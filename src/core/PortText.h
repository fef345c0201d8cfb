#pragma once

#include <QString>
#include <optional>

// A TCP port as settings, profiles and windows write it: decimal digits with
// blanks around them allowed, 1 to 65535. A sign, any other character, 0 or a
// larger number is no port. The one rule for port text in the program.
std::optional<quint16> ParsePort(const QString &text);
