#pragma once

#include "core/LoginKeyring.h"

#include <QStringList>
#include <map>

// A keyring in memory that records every call; `why` set makes it unavailable.
class FakeLoginKeyring final : public LoginKeyring {
public:
    Result read(const LoginKey &key) override
    {
        calls.append(QStringLiteral("read ") + KeyringEntryName(key));
        if (!why.isEmpty())
            return { Status::Unavailable, {}, why };
        const auto it = logins.find(KeyringEntryName(key));
        if (it == logins.end())
            return { Status::NotFound, {}, {} };
        return { Status::Done, it->second, {} };
    }
    Result store(const LoginKey &key, const QString &password) override
    {
        calls.append(QStringLiteral("store ") + KeyringEntryName(key));
        if (!why.isEmpty())
            return { Status::Unavailable, {}, why };
        logins[KeyringEntryName(key)] = password;
        return { Status::Done, {}, {} };
    }
    Result forget(const LoginKey &key) override
    {
        calls.append(QStringLiteral("forget ") + KeyringEntryName(key));
        if (!why.isEmpty())
            return { Status::Unavailable, {}, why };
        logins.erase(KeyringEntryName(key));
        return { Status::Done, {}, {} };
    }
    Result forgetLocation(const QString &location) override
    {
        calls.append(QStringLiteral("forgetLocation ") + location);
        if (!why.isEmpty())
            return { Status::Unavailable, {}, why };
        std::erase_if(logins,
            [&](const auto &login) { return login.first.startsWith(location + QLatin1Char('/')); });
        return { Status::Done, {}, {} };
    }

    // "location/workstation/user" to password.
    std::map<QString, QString> logins;
    QStringList calls;
    QString why;
};
