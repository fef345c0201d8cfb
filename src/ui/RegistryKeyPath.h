#pragma once

#include <QString>
#include <optional>

// The Windows form of the program keeps a setting in the registry; this is
// how that form reads a key path. Linux has no registry, so only its tests
// call it here; it stays as the documented Windows behaviour.

// The predefined roots a registry key path may start with.
enum class RegistryRoot {
    ClassesRoot,
    CurrentUser,
    LocalMachine,
    Users,
    PerformanceData,
    CurrentConfig,
    DynData,
};

struct RegistryKeyPath {
    RegistryRoot root;
    QString subKey; // empty: the root key itself

    bool operator==(const RegistryKeyPath &) const = default;
};

// The key that path names, as the DWORD write opens it: a root name spelled
// exactly "HKEY_..." in capitals, then "\" and the sub-key, or the root name
// alone. nullopt for a path that names no key (another root, a root in other
// letter case, a trailing "\"); the write is then not attempted.
std::optional<RegistryKeyPath> SplitRegistryKeyPath(const QString &path);
