#pragma once

#include "core/LoginKeyring.h"

#include <QStringList>
#include <map>

// A keyring in memory that records every call; `why` set makes it unavailable.
class FakeLoginKeyring final : public LoginKeyring {
public:
    Result read(const LoginKey &key) override
    {
        calls.append(QStringLiteral("read ") + entry(key));
        if (!why.isEmpty())
            return { Status::Unavailable, {}, why };
        const auto it = logins.find(entry(key));
        if (it == logins.end())
            return { Status::NotFound, {}, {} };
        return { Status::Done, it->second, {} };
    }
    Result store(const LoginKey &key, const QString &password) override
    {
        calls.append(QStringLiteral("store ") + entry(key));
        if (!why.isEmpty())
            return { Status::Unavailable, {}, why };
        logins[entry(key)] = password;
        return { Status::Done, {}, {} };
    }
    Result forget(const LoginKey &key) override
    {
        calls.append(QStringLiteral("forget ") + entry(key));
        if (!why.isEmpty())
            return { Status::Unavailable, {}, why };
        logins.erase(entry(key));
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

    static QString entry(const LoginKey &key)
    {
        return key.location + QLatin1Char('/') + key.workstation + QLatin1Char('/') + key.user;
    }

    // "location/workstation/user" to password.
    std::map<QString, QString> logins;
    QStringList calls;
    QString why;
};
