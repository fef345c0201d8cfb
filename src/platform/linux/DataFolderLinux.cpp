#include "platform/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writableByOthers(const struct stat &info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool ownerTrusted(const struct stat &info, uid_t uid)
{
    return info.st_uid == uid || info.st_uid == 0;
}

// Whether no one else can move, replace or make the folder at path through
// the folders above it. Its parent (the nearest one that exists, for a folder
// still to be made) is ours or root's and writable by no one else, sticky or
// not: in a shared folder like /tmp another account could have made the
// folder, or make it first. Further up, a folder others can write to is only
// taken when sticky (/tmp/private-folder/data is fine).
bool ancestorsSafe(const QString &path, uid_t uid)
{
    QString parent = QFileInfo(QFileInfo(path).absoluteFilePath()).path();
    while (!QFileInfo::exists(parent) && parent != QStringLiteral("/"))
        parent = QFileInfo(parent).path();
    // The folders that really hold it, links resolved.
    QString walk = QFileInfo(parent).canonicalFilePath();
    if (walk.isEmpty())
        return false;
    // Every folder on the way is ours or root's, so each entry below a sticky
    // folder can be renamed by no one else.
    bool first = true;
    for (;;) {
        struct stat info = {};
        if (::lstat(QFile::encodeName(walk).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || !ownerTrusted(info, uid))
            return false;
        if (writableByOthers(info) && (first || (info.st_mode & S_ISVTX) == 0))
            return false;
        first = false;
        if (walk == QStringLiteral("/"))
            return true;
        walk = QFileInfo(walk).path();
    }
}

} // namespace

FolderTrust CheckFolderTrust(const QString &path, uid_t uid)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT)
            return FolderTrust::NotUsable;
        return ancestorsSafe(path, uid) ? FolderTrust::Missing : FolderTrust::OthersCanWrite;
    }
    const bool ours = S_ISDIR(info.st_mode) && info.st_uid == uid;
    if (ours && !writableByOthers(info)) {
        if (!ancestorsSafe(path, uid))
            return FolderTrust::OthersCanWrite;
        return ::access(name.constData(), W_OK) == 0 ? FolderTrust::Safe : FolderTrust::NotUsable;
    }
    // Someone else's folder we cannot write to is simply not ours to use; one
    // we can write to, but so can others, is a trap worth a warning.
    if (S_ISLNK(info.st_mode) || ours || ::access(name.constData(), W_OK) == 0)
        return FolderTrust::OthersCanWrite;
    return FolderTrust::NotUsable;
}

QString FolderOthersCanWriteTo(const QString &path, uid_t uid)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0
        && (S_ISLNK(info.st_mode) || info.st_uid != uid || writableByOthers(info)))
        return path;
    // The same walk as ancestorsSafe, stopping where it would refuse.
    QString walk = QFileInfo(QFileInfo(path).absoluteFilePath()).path();
    while (!QFileInfo::exists(walk) && walk != QStringLiteral("/"))
        walk = QFileInfo(walk).path();
    walk = QFileInfo(walk).canonicalFilePath();
    bool first = true;
    while (!walk.isEmpty()) {
        if (::lstat(QFile::encodeName(walk).constData(), &info) != 0 || !ownerTrusted(info, uid)
            || (writableByOthers(info) && (first || (info.st_mode & S_ISVTX) == 0)))
            return walk;
        first = false;
        if (walk == QStringLiteral("/"))
            break;
        walk = QFileInfo(walk).path();
    }
    return {};
}

bool IsSystemProgramFolder(const QString &folder)
{
    // Merged /usr: /bin, /sbin and /lib are links into it; a link resolved or
    // not, the folder belongs to the system's packages.
    static const QStringList system = { QStringLiteral("/usr"), QStringLiteral("/bin"),
        QStringLiteral("/sbin"), QStringLiteral("/lib"), QStringLiteral("/lib64"),
        QStringLiteral("/libx32"), QStringLiteral("/lib32") };
    const auto under = [](const QString &path) {
        const QString clean = QDir::cleanPath(path);
        for (const QString &top : system) {
            if (clean == top || clean.startsWith(top + QLatin1Char('/')))
                return true;
        }
        return false;
    };
    if (folder.isEmpty())
        return false;
    if (under(QFileInfo(folder).absoluteFilePath()))
        return true;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && under(canonical);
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
    // An installed program's folder is the system's, whoever runs it (root too).
    if (!IsSystemProgramFolder(programDir))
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
