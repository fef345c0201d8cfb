#include "platform/InstanceLock.h"

#include "common/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("kovra.lock"));
    InstanceLock first(path);
    InstanceLock second(path);
    ASSERT_TRUE(first.tryAcquire());
    EXPECT_TRUE(first.tryAcquire());
    EXPECT_FALSE(second.tryAcquire());
    first.release();
    EXPECT_TRUE(second.tryAcquire());
}

TEST(InstanceLock, ACopyThatDiedLeavesNothingStuck)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("kovra.lock"));
    // Another process takes the lock and is killed while holding it.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
        { QStringLiteral("-o"), path, QStringLiteral("sleep"), QStringLiteral("10") });
    ASSERT_TRUE(holder.waitForStarted(5000));
    InstanceLock lock(path);
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) { // bounded: the holder needs a moment to lock
        refused = !lock.tryAcquire();
        if (!refused) {
            lock.release();
            QThread::msleep(20);
        }
    }
    EXPECT_TRUE(refused);
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(5000));
    // The lock went with the killed process (its child was started without it).
    bool acquired = false;
    for (int i = 0; i < 250 && !acquired; ++i) {
        acquired = lock.tryAcquire();
        if (!acquired)
            QThread::msleep(20);
    }
    EXPECT_TRUE(acquired);
}

namespace {

// True once another process holds path locked; bounded, the holder needs a moment.
bool heldByAnother(const QString &path)
{
    for (int i = 0; i < 100; ++i) {
        if (::system(("flock -n '" + QFile::encodeName(path).toStdString() + "' true").c_str())
            != 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

TEST(InstanceLock, PathIsPerUserOutsideTheRuntimeFolder)
{
    struct Row {
        QString runtime;
        QString qtRuntime;
        uint uid;
        QString path;
    };
    const std::vector<Row> rows = {
        { QStringLiteral("/run/user/1000"), QStringLiteral("/tmp/runtime-a"), 1000,
            QStringLiteral("/run/user/1000/kovra.lock") },
        { {}, QStringLiteral("/tmp/runtime-a"), 1000, QStringLiteral("/tmp/runtime-a/kovra.lock") },
        { {}, {}, 1000, QStringLiteral("/tmp/kovra-1000.lock") },
        { {}, {}, 1001, QStringLiteral("/tmp/kovra-1001.lock") },
    };
    for (const Row &row : rows)
        EXPECT_EQ(
            InstanceLock::pathFor(row.runtime, row.qtRuntime, QStringLiteral("/tmp"), row.uid),
            row.path);
}

TEST(InstanceLock, LinkAtTheLockPathIsNotFollowed)
{
    TestDir dir;
    const QString target = dir.file(QStringLiteral("target"));
    const QString path = dir.file(QStringLiteral("kovra.lock"));
    ASSERT_TRUE(QFile::link(target, path));
    InstanceLock lock(path);
    EXPECT_TRUE(lock.tryAcquire()); // starts all the same
    EXPECT_FALSE(QFileInfo::exists(target)) << "the link's target must not be created";

    // A held lock on the link's target does not stop us either.
    writeBytes(target, {});
    QProcess holder;
    holder.start(QStringLiteral("flock"),
        { QStringLiteral("-o"), target, QStringLiteral("sleep"), QStringLiteral("10") });
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(heldByAnother(target));
    InstanceLock again(path);
    EXPECT_TRUE(again.tryAcquire());
    holder.kill();
    holder.waitForFinished(5000);
}

TEST(InstanceLock, FileOfAnotherUserCannotBlockTheStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    TestDir dir;
    const QString path = dir.file(QStringLiteral("kovra.lock"));
    writeBytes(path, {});
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    // That user holds their file locked.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
        { QStringLiteral("-o"), path, QStringLiteral("sleep"), QStringLiteral("10") });
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(heldByAnother(path));
    InstanceLock lock(path);
    EXPECT_TRUE(lock.tryAcquire());
    holder.kill();
    holder.waitForFinished(5000);
}
