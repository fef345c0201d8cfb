#pragma once

#include "core/MaskedSecret.h"
#include "settings/RandomSource.h"

#include <QString>
#include <optional>

// The stored form of a profile password: one digit d, then every character's
// Windows-1252 code plus d. It keeps the password from being read off the
// file at a glance and is no protection against anyone who knows the rule.

// The longest password whose stored form (one character longer) reads back
// whole from a settings file, which gives at most 254 characters of a value.
inline constexpr int kMaxStoredPasswordLength = 253;

// The stored form of password with a shift drawn from 1 to 9, uniformly among
// the shifts that give a form that reads back exactly from a settings file.
// nullopt when no shift can: PasswordRefusalMessage tells the user why.
std::optional<QString> ScramblePassword(const QString &password, RandomSource &random);

// The password of a stored form. Never fails: a text that does not start with
// a digit gives the empty text, characters that cannot be turned back are left
// out.
QString UnscramblePassword(const QString &stored);
// The same, masked at once: for the connection, which keeps it only masked.
MaskedSecret UnscrambledPassword(const QString &stored);

// Why password cannot be stored, for a message box; empty when it can.
QString PasswordRefusalMessage(const QString &password);
