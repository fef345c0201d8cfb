#include "ui/QtWindowFonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

QStringList LoadWindowFonts(const QString &folder)
{
    QStringList families;
    const QDir dir(folder);
    // Not fonts-wine's MS Sans Serif: a bitmap font that cannot scale. Nor
    // its Tahoma Bold, whose letters are the regular ones on wider advances
    // (thin text with gaps, "w erkstation"): bold is drawn from the regular.
    for (const char *name : { "tahoma.ttf" }) {
        const QString path = dir.filePath(QLatin1String(name));
        if (!QFileInfo::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    families.removeDuplicates();
    return families;
}
