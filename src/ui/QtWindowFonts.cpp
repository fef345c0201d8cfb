#include "ui/QtWindowFonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

QStringList LoadWindowFonts(const QString &folder)
{
    QStringList families;
    const QDir dir(folder);
    for (const char *name : { "tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf" }) {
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
