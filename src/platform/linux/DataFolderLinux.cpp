#include "platform/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

FolderTrust CheckFolderTrust(const QString &path, uid_t uid)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT ? FolderTrust::Missing : FolderTrust::NotUsable;
    const bool ours = S_ISDIR(info.st_mode) && info.st_uid == uid;
    if (ours && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return ::access(name.constData(), W_OK) == 0 ? FolderTrust::Safe : FolderTrust::NotUsable;
    // Someone else's folder we cannot write to is simply not ours to use; one
    // we can write to, but so can others, is a trap worth a warning.
    if (S_ISLNK(info.st_mode) || ours || ::access(name.constData(), W_OK) == 0)
        return FolderTrust::OthersCanWrite;
    return FolderTrust::NotUsable;
}

DataFolderChoice ChooseDataFolders(const QString &envOverride, const QString &programDir,
    const QString &configHome, const std::function<FolderTrust(const QString &)> &trust)
{
    DataFolderChoice choice;
    const auto consider = [&](const QString &folder, bool mayBeMissing) {
        if (folder.isEmpty())
            return;
        switch (trust(folder)) {
        case FolderTrust::Safe:
            choice.candidates.append(folder);
            break;
        case FolderTrust::Missing:
            if (mayBeMissing)
                choice.candidates.append(folder);
            break;
        case FolderTrust::OthersCanWrite:
            choice.refused.append(folder);
            break;
        case FolderTrust::NotUsable:
            break;
        }
    };
    consider(envOverride, true);
    if (!choice.candidates.isEmpty())
        return choice;
    consider(programDir, false);
    if (!configHome.isEmpty())
        consider(configHome + QStringLiteral("/kovra"), true);
    return choice;
}

DataFolderChoice ChooseDataFolders()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    const uid_t uid = ::geteuid();
    return ChooseDataFolders(qEnvironmentVariable("KOVRA_DATA_DIR"),
        QCoreApplication::applicationDirPath(), configHome,
        [uid](const QString &folder) { return CheckFolderTrust(folder, uid); });
}
