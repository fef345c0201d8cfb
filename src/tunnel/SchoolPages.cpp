#include "tunnel/SchoolPages.h"

#include <QUrl>

QString SchoolPageUrl(const QString &phpPort, const QString &altPath, const QString &page)
{
    return QStringLiteral("http://localhost:") + phpPort + QStringLiteral("/rdp/") + altPath + page;
}

QString QueryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
