#pragma once

#include "core/LoginKeyring.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

class QDBusMessage;
class Waiter;

namespace QKeychain {
class Job;
}

// The keyring of the desktop session (the Secret Service on the session bus:
// GNOME Keyring, KWallet) through QtKeychain, never with its plain-file fallback.
//
// A login is the secret under "<location>/<workstation>/<user>" (neither of the
// first two can hold a "/"); beside them, the secret under "<location>" is the
// list of that location's login keys, one a line, so that deleting a location
// finds them all. That list holds no password.
class DesktopLoginKeyring final : public LoginKeyring {
public:
    // Each keyring call waits at most limitMs, through the waiter.
    explicit DesktopLoginKeyring(Waiter &waiter, int limitMs = kLimitMs,
        QString service = QStringLiteral("Kovra Afstandsbediening"));

    Result<MaskedSecret> read(const LoginKey &key) override;
    Done store(const LoginKey &key, const MaskedSecret &password) override;
    Done forget(const LoginKey &key) override;
    Done forgetLocation(const QString &location) override;

    static constexpr int kLimitMs = 5000;

private:
    struct Answer;
    bool waitFor(const std::function<bool()> &done);
    Answer run(QKeychain::Job &job);
    Answer readEntry(const QString &entry);
    Answer writeEntry(const QString &entry, const QString &text);
    // The password is clear only inside the keyring's own call.
    Answer writeSecret(const QString &entry, const MaskedSecret &password);
    Answer deleteEntry(const QString &entry);
    Problem unavailable(const Answer &answer);
    bool secretServiceMissing();
    bool defaultKeyringLocked();
    std::optional<QList<QVariant>> askBus(const QDBusMessage &question);
    // The location's list of login keys; NotFound is an empty list.
    Result<QStringList> readIndex(const QString &location);
    Result<MaskedSecret> readOlder(const LoginKey &key);
    bool forgetOlder(const LoginKey &key);

    Waiter &m_waiter;
    int m_limitMs;
    QString m_service;
};
