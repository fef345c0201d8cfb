#include "location/SortedList.h"

#include "core/Cp1252.h"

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
    for (qsizetype j = items.size() - 1; j >= 0; --j) {
        for (qsizetype i = 1; i <= j; ++i) {
            if (ComesAfter(items[i - 1], items[j]))
                SwapItems(items[i - 1], items[j]);
        }
    }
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
