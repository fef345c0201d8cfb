#include "ui/HelpPage.h"

namespace {

// An https address with a host and nothing that a base address has no use
// for: no user name or password, no query, no fragment.
bool isHttpsBase(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

} // namespace

QUrl HelpPageUrl(const QString &helpHost)
{
    QString base = helpHost.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + QLatin1String(kHelpPagePath), QUrl::StrictMode);
    if (base.isEmpty() || !isHttpsBase(url))
        url = QUrl(
            QLatin1String(kDefaultHelpHost) + QLatin1String(kHelpPagePath), QUrl::StrictMode);
    return url;
}
