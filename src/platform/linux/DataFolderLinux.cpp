#include "platform/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

QStringList DataFolderCandidates(const QString &envOverride, const QString &programDir,
                                 bool programDirWritable, const QString &configHome)
{
    if (!envOverride.isEmpty())
        return {envOverride};
    QStringList result;
    if (programDirWritable && !programDir.isEmpty())
        result.append(programDir);
    if (!configHome.isEmpty())
        result.append(configHome + QStringLiteral("/kovra"));
    return result;
}

QStringList DataFolderCandidates()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const bool writable = !programDir.isEmpty()
        && ::access(QFile::encodeName(programDir).constData(), W_OK) == 0;
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return DataFolderCandidates(qEnvironmentVariable("KOVRA_DATA_DIR"), programDir, writable,
                                configHome);
}
