#include "tunnel/PageFetcher.h"

#include "core/Cp1252.h"

#include <QStringDecoder>

QString decodePageBody(const QByteArray &body)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    return fromCp1252(body);
}
