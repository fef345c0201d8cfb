#pragma once

#include "core/MaskedSecret.h"
#include "core/Result.h"

#include <QString>

// Which workstation login a remembered password belongs to.
struct LoginKey {
    QString location; // the profile's name as its file has it (empty for a typed server)
    QString school; // the school's SSH server as SchoolName gives it
    QString workstation; // lower case, as the certificate pins
    QString user; // as typed
};

// The key of a login at this school, reached through this profile file.
LoginKey MakeLoginKey(const QString &profilePath, const QString &school, const QString &workstation,
    const QString &user);
// A login's name in the keyring: "<location>/<school>/<workstation>/<user>".
// None of the first three can hold a "/", so the name is that login's alone,
// and two schools with a "pc01" keep two logins.
QString KeyringEntryName(const LoginKey &key);
// The name earlier versions kept the same login under, "<location in lower
// case>/<workstation>/<user>": read once, then kept under the new name.
QString OlderKeyringEntryName(const LoginKey &key);
// The location part of a key: the profile file's name without ".ini".
QString LocationOfProfile(const QString &profilePath);

// The desktop's keyring, where a workstation password is remembered when the
// user asks for it; the program keeps it nowhere else. Every call returns
// within its bound (a keyring that does not answer counts as none), while the
// windows go on.
//
//     const Result<MaskedSecret> found = keyring.read(key);
//     if (found) use(*found);
//
// A problem is Missing (read only: nothing remembered for this key) or
// Unavailable (no keyring, a locked one, or no answer in time), with why in
// Dutch for the login window. Forgetting what is not there is done.
class LoginKeyring {
public:
    virtual ~LoginKeyring() = default;

    virtual Result<MaskedSecret> read(const LoginKey &key) = 0;
    virtual Done store(const LoginKey &key, const MaskedSecret &password) = 0;
    virtual Done forget(const LoginKey &key) = 0;
    // Every login remembered at this location (as LocationOfProfile gives it).
    virtual Done forgetLocation(const QString &location) = 0;

    // Why the login window cannot offer to remember.
    static QString noKeyringText();
    static QString lockedText();
    static QString noAnswerText();
    static QString failedText();
    // The cause alone in one of the texts above ("de sleutelbos ... is vergrendeld."),
    // for a box about something other than remembering; other texts unchanged.
    static QString causeOf(const QString &why);
};

// For a program without a keyring: nothing is remembered, and the login window says why.
class NoLoginKeyring final : public LoginKeyring {
public:
    Result<MaskedSecret> read(const LoginKey &) override { return unavailable(); }
    Done store(const LoginKey &, const MaskedSecret &) override { return unavailable(); }
    Done forget(const LoginKey &) override { return unavailable(); }
    Done forgetLocation(const QString &) override { return unavailable(); }

private:
    static Problem unavailable() { return { ProblemKind::Unavailable, noKeyringText() }; }
};
