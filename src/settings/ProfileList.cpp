#include "settings/ProfileList.h"

#include <QDir>

QStringList ProfileNames(const QString &folder)
{
    // QDir treats an empty path as the working folder; no folder means no list.
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    if (!dir.exists())
        return {};

    QStringList names;
    const QStringList files
        = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &file : files) {
        // A three-letter "ini" has no four characters to drop.
        if (file.size() >= 4 && file.right(3).toUpper() == QLatin1String("INI"))
            names.append(file.chopped(4));
    }
    return names;
}
