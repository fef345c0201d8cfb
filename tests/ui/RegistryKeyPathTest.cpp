#include "ui/RegistryKeyPath.h"

#include <gtest/gtest.h>

namespace {

struct KeyPathCase {
    const char *path;
    std::optional<RegistryKeyPath> expected;
};

} // namespace

TEST(RegistryKeyPath, SplitsRootAndSubKey)
{
    const KeyPathCase cases[] = {
        { "HKEY_CURRENT_USER\\Software\\Microsoft\\Terminal Server Client",
            RegistryKeyPath { RegistryRoot::CurrentUser,
                QStringLiteral("Software\\Microsoft\\Terminal Server Client") } },
        { "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
            RegistryKeyPath { RegistryRoot::CurrentUser,
                QStringLiteral(
                    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings") } },
        // The root alone: the value goes directly under it.
        { "HKEY_CURRENT_USER", RegistryKeyPath { RegistryRoot::CurrentUser, {} } },
        { "HKEY_CLASSES_ROOT\\.rdp",
            RegistryKeyPath { RegistryRoot::ClassesRoot, QStringLiteral(".rdp") } },
        { "HKEY_LOCAL_MACHINE\\A",
            RegistryKeyPath { RegistryRoot::LocalMachine, QStringLiteral("A") } },
        { "HKEY_USERS\\A\\B", RegistryKeyPath { RegistryRoot::Users, QStringLiteral("A\\B") } },
        { "HKEY_PERFORMANCE_DATA", RegistryKeyPath { RegistryRoot::PerformanceData, {} } },
        { "HKEY_CURRENT_CONFIG\\X",
            RegistryKeyPath { RegistryRoot::CurrentConfig, QStringLiteral("X") } },
        { "HKEY_DYN_DATA\\X", RegistryKeyPath { RegistryRoot::DynData, QStringLiteral("X") } },
        // Only the first "\" splits.
        { "HKEY_USERS\\\\B", RegistryKeyPath { RegistryRoot::Users, QStringLiteral("\\B") } },
        // Names no key: a trailing "\", a root in other letter case, an unknown
        // root, no "HKEY_" in front, a short form.
        { "HKEY_CURRENT_USER\\Software\\", std::nullopt },
        { "HKEY_CURRENT_USER\\", std::nullopt },
        { "hkey_current_user\\Software", std::nullopt },
        { "HKEY_Current_User\\Software", std::nullopt },
        { "HKEY_CURRENT_USERS\\Software", std::nullopt },
        { "HKEY_\\Software", std::nullopt },
        { "HKCU\\Software", std::nullopt },
        { "Software\\Microsoft", std::nullopt },
        { " HKEY_CURRENT_USER\\Software", std::nullopt },
        { "", std::nullopt },
    };
    for (const KeyPathCase &c : cases)
        EXPECT_EQ(SplitRegistryKeyPath(QString::fromLatin1(c.path)), c.expected) << c.path;
}
