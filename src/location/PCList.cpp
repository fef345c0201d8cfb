#include "location/PCList.h"

#include <QStringList>

PCListParse ParsePCList(const QString &reply)
{
    PCListParse result;
    const QStringList lines = reply.split(QLatin1Char('\n'));
    result.entries.resize(static_cast<size_t>(lines.size()));
    const bool hasMarker = reply.contains(QLatin1Char('#'));

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line == QLatin1String("#"))
            break;
        if (line.size() <= 5)
            continue;
        const QStringList columns = line.split(QLatin1Char(','));
        bool ok = false;
        const uint state = columns.size() >= 4 ? columns.at(3).toUInt(&ok, 10) : 0;
        if (!ok || state > 255) {
            // The parse ends here and counts nothing, marker or not.
            result.stoppedAtBadLine = true;
            result.count = 0;
            return result;
        }
        PCEntry &entry = result.entries[static_cast<size_t>(i)];
        entry.MacAddressCopy = columns.at(0);
        entry.MacAddress = columns.at(0);
        entry.Name = columns.at(1).toLower();
        entry.User = columns.at(2);
        entry.State = static_cast<quint8>(state);
        if (state == 1 || state == 3)
            result.anyCanPowerOn = true;
        ++result.count;
    }
    if (!hasMarker)
        result.count = -1;
    return result;
}

QString PCDisplayLine(PCEntry &entry)
{
    QString stateText;
    if (entry.State & 2) {
        if (entry.User == QLatin1String("geen"))
            entry.User = QStringLiteral("niemand");
        stateText = QStringLiteral("staat aan, ") + entry.User + QStringLiteral(" aangemeld");
    } else if (entry.State & 1) {
        stateText = QStringLiteral("staat uit, kan aan");
    } else {
        stateText = QStringLiteral("staat uit, kan niet aan");
    }
    return entry.Name + QStringLiteral(" (") + stateText + QLatin1Char(')');
}
