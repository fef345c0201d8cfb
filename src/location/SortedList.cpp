#include "location/SortedList.h"

#include "core/Cp1252.h"

#include <algorithm>
#include <utility>

namespace {

// Characters outside the code page sort after all of it, by their own code.
int sortCode(QChar c)
{
    const int code = cp1252Code(c);
    return code >= 0 ? code : 256 + c.unicode();
}

} // namespace

bool ComesAfter(const QString &a, const QString &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int ca = sortCode(a.at(i));
        const int cb = sortCode(b.at(i));
        if (ca != cb)
            return ca > cb;
    }
    return a.size() > b.size();
}

void SwapItems(QString &a, QString &b)
{
    std::swap(a, b);
}

void SortArray(QStringList &items)
{
    // The order is total (distinct texts never compare equal), so any correct
    // sort gives the lines of the exchange sort, in n log n instead of n².
    std::stable_sort(items.begin(), items.end(),
        [](const QString &a, const QString &b) { return ComesAfter(b, a); });
}

QStringList SortedComboLines(const QStringList &lines)
{
    QStringList work = lines;
    work.append(QString()); // the extra slot, empty
    SortArray(work);
    QStringList result;
    for (const QString &item : std::as_const(work)) {
        if (!item.isEmpty())
            result.append(item);
    }
    return result;
}
