#include "platform/DataFolder.h"

#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(ChooseDataFolders, Table)
{
    const QString env = QStringLiteral("/x");
    const QString prog = QStringLiteral("/opt/kovra");
    const QString conf = QStringLiteral("/home/a/.config");
    const QString confKovra = QStringLiteral("/home/a/.config/kovra");
    using T = FolderTrust;
    struct Row {
        QString env;
        std::map<QString, FolderTrust> trust; // absent: Missing
        QStringList candidates;
        QStringList refused;
    };
    const std::vector<Row> rows = {
        { env, { { env, T::Safe } }, { env }, {} },
        { env, {}, { env }, {} }, // made when needed
        { env, { { env, T::OthersCanWrite }, { prog, T::Safe } }, { prog, confKovra }, { env } },
        { {}, { { prog, T::Safe } }, { prog, confKovra }, {} },
        { {}, { { prog, T::Safe }, { confKovra, T::Safe } }, { prog, confKovra }, {} },
        { {}, { { prog, T::NotUsable } }, { confKovra }, {} },
        { {}, {}, { confKovra }, {} }, // a program folder that vanished is not made
        { {}, { { prog, T::OthersCanWrite } }, { confKovra }, { prog } },
        { {}, { { prog, T::OthersCanWrite }, { confKovra, T::OthersCanWrite } }, {},
            { prog, confKovra } },
        { {}, { { confKovra, T::NotUsable } }, {}, {} },
    };
    for (const Row &row : rows) {
        const DataFolderChoice choice
            = ChooseDataFolders(row.env, prog, conf, [&row](const QString &folder) {
                  const auto found = row.trust.find(folder);
                  return found == row.trust.end() ? FolderTrust::Missing : found->second;
              });
        EXPECT_EQ(choice.candidates, row.candidates)
            << row.candidates.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(choice.refused, row.refused) << row.refused.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(CheckFolderTrust, ModesOwnersAndLinks)
{
    TestDir dir;
    const uid_t me = ::geteuid();
    struct Row {
        const char *name;
        mode_t mode;
        FolderTrust trust;
    };
    const Row rows[] = {
        { "private", 0700, FolderTrust::Safe },
        { "readable", 0755, FolderTrust::Safe },
        { "group-writable", 0770, FolderTrust::OthersCanWrite },
        { "world-writable", 0707, FolderTrust::OthersCanWrite },
        { "sticky-tmp", 01777, FolderTrust::OthersCanWrite },
    };
    for (const Row &row : rows) {
        const QString path = dir.file(QLatin1String(row.name));
        ASSERT_TRUE(QDir().mkdir(path));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), row.mode), 0);
        EXPECT_EQ(CheckFolderTrust(path, me), row.trust) << row.name;
    }
    EXPECT_EQ(CheckFolderTrust(dir.file(QStringLiteral("missing")), me), FolderTrust::Missing);

    // A link to a safe folder is not taken: what it points to can change.
    const QString link = dir.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("private")), link));
    EXPECT_EQ(CheckFolderTrust(link, me), FolderTrust::OthersCanWrite);

    // The folder of another user: we could write to it (as root) but it is theirs.
    if (me == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const QString theirs = dir.file(QStringLiteral("theirs"));
        ASSERT_TRUE(QDir().mkdir(theirs));
        ASSERT_EQ(
            ::chown(QFile::encodeName(theirs).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_EQ(CheckFolderTrust(theirs, me), FolderTrust::OthersCanWrite);
        EXPECT_EQ(CheckFolderTrust(theirs, nobody->pw_uid), FolderTrust::Safe);
    }
    // A system folder: the owner's own, anyone else's to leave alone.
    EXPECT_EQ(CheckFolderTrust(QStringLiteral("/"), me),
        me == 0 ? FolderTrust::Safe : FolderTrust::NotUsable);
}

TEST(PlatformTests, RunWithoutAGuiApplication)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(qobject_cast<QGuiApplication *>(QCoreApplication::instance()), nullptr);
}
