#pragma once

#include "tunnel/FileDownload.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

struct UpdateReply;

// How a downloaded update is installed, chosen by the link's last four characters.
enum class InstallKind { Zip, Exe, Deb, Other };

// The link's last four characters, ".ex_" read as ".exe". Exact, lower case.
QString InstallExtension(const QString &link);
InstallKind InstallKindOf(const QString &extension);

// The Windows start commands: the explorer opening the archive as a folder,
// and the installer run silently (its path not quoted). Kept as the documented
// form of these commands; only their tests call them here.
QString ExplorerCommand(const QString &savePath);
QString SilentInstallCommand(const QString &savePath);

// What starts the downloaded file here: the desktop's file handler for an
// archive, as an argument list. nullopt when this platform cannot start it.
std::optional<QStringList> LocalInstallCommand(InstallKind kind, const QString &savePath);

// Why the offered file cannot be installed here; empty when it can. A package
// (".deb") is installed with root rights, so it needs a well-formed "sha256="
// line; an archive (".zip") is opened as before; anything else is not offered.
QString NotInstallableHere(const UpdateReply &reply);

// Hands a package to the install helper, which copies it where only root can
// write, checks the copy's SHA-256 and installs only that copy: through pkexec
// (its authentication window asks), or directly when we are root. The digest
// goes in lower case, as the helper wants it. Full paths throughout.
//   DebInstallCommand("/usr/libexec/kovra/kovra-install-update", "/usr/bin/pkexec", false,
//       "/tmp/d/kov1.tmp.deb", "9F86...")
//   -> pkexec /usr/libexec/kovra/kovra-install-update /tmp/d/kov1.tmp.deb 9f86...
QStringList DebInstallCommand(const QString &helper, const QString &pkexec, bool asRoot,
    const QString &debPath, const QString &sha256);

// Where the package installs the helper; its polkit action names this path.
QString InstalledUpdateHelper();

// pkexec's own exit codes: the authentication was dismissed or failed. The
// helper never ends with these.
bool InstallWasRefused(bool throughPkexec, int exitCode);

// The dpkg architecture this program was built for ("amd64").
QString DpkgArchitecture();

// The full width of the progress bar, in twips.
constexpr int kDownloadProgressTwips = 5895;

// The bar's width for a progress report; nullopt when the report is ignored
// (no known total, a negative count, more bytes than the total).
std::optional<int> DownloadProgressWidth(qint64 bytesIn, qint64 totalBytes);

// The file begins as a zip archive does, so that the desktop's file handler
// opens it in an archive viewer and not as something else.
bool LooksLikeZipArchive(const QString &path);

// 64 hex digits, either case.
bool IsSha256Hex(const QString &hex);

// The file's SHA-256 equals the hex text (either case). A text that is not 64
// hex digits never matches.
bool FileHasSha256(const QString &path, const QString &hex);
