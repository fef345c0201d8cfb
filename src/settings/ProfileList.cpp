#include "settings/ProfileList.h"

#include <QDir>
#include <QFileInfo>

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

QString ProfileFilePath(const QString &folder, const QString &name)
{
    const QString typed = folder + QLatin1Char('/') + name + QStringLiteral(".ini");
    if (folder.isEmpty() || QFileInfo(typed).isFile())
        return typed;
    const QString wanted = (name + QStringLiteral(".ini")).toUpper();
    const QStringList files
        = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &file : files) {
        if (file.toUpper() == wanted)
            return folder + QLatin1Char('/') + file;
    }
    return typed;
}
