#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

// How far a folder can be trusted with settings, profiles and known hosts.
enum class FolderTrust {
    Missing, // not there yet; made private to the user when needed
    Safe, // a real folder of this user, no one else can write to it
    NotUsable, // another user's folder we cannot write to either (a system install)
    OthersCanWrite, // a link, another user's folder, or writable by group or others
};

// The trust of path for the user uid, judged on the folder itself (a link
// is not taken) and on the folders above it: one inside a folder that others
// can write to (a sticky one like /tmp included) is not trusted either.
FolderTrust CheckFolderTrust(const QString &path, uid_t uid);

// Which folder makes path untrusted for uid: path itself, or the folder above
// it that others can write to (/tmp for a program unpacked there). Empty when
// neither is found.
QString FolderOthersCanWriteTo(const QString &path, uid_t uid);

// Whether folder lies in the system's program folders (/usr and what merged
// /usr links there): never a data folder, also not for root.
bool IsSystemProgramFolder(const QString &folder);

struct DataFolderChoice {
    // Where settings and profiles may live, best first.
    QStringList candidates;
    // Folders left out because others can write to them: start-up warns.
    QStringList refused;
};

// Where settings and profiles live: the folder named by KOVRA_DATA_DIR; else
// the program's own folder when it is a safe folder of this user and not a
// system program folder; then the
// user's configuration folder ($XDG_CONFIG_HOME/kovra). A folder that others
// can write to is never used: another user could swap a profile and collect
// the password through a server of their own.
DataFolderChoice ChooseDataFolders();

// The pure rule behind it, for tests; trust maps each folder to its trust.
DataFolderChoice ChooseDataFolders(const QString &envOverride, const QString &programDir,
    const QString &configHome, const std::function<FolderTrust(const QString &)> &trust);
