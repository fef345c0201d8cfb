#include "tunnel/SchoolPages.h"

#include <QUrl>

QString SchoolPageUrl(quint16 webPort, const QString &altPath, const QString &page)
{
    return QStringLiteral("http://localhost:") + QString::number(webPort) + QStringLiteral("/rdp/")
        + altPath + page;
}

QString QueryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
