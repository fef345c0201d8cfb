#include "common/TestSupport.h"
#include "platform/DataFolder.h"
#include "platform/InstanceLock.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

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
    holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), path, QStringLiteral("sleep"), QStringLiteral("10")});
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

TEST(DataFolderCandidates, Table)
{
    const QString prog = QStringLiteral("/opt/kovra");
    const QString conf = QStringLiteral("/home/a/.config");
    EXPECT_EQ(DataFolderCandidates(QStringLiteral("/x"), prog, true, conf), QStringList {QStringLiteral("/x")});
    EXPECT_EQ(DataFolderCandidates({}, prog, true, conf),
              (QStringList {prog, QStringLiteral("/home/a/.config/kovra")}));
    EXPECT_EQ(DataFolderCandidates({}, prog, false, conf), QStringList {QStringLiteral("/home/a/.config/kovra")});
}
