#pragma once

#include "core/MessageBoxes.h"
#include "core/Waiter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <vector>

// A message box that was shown.
struct ShownBox {
    MessageIcon icon;
    QString title;
    QString text;
    MessageButtons buttons;
};

// Records every box and answers from a queue (Yes when the queue is empty).
class FakeMessageBoxes final : public MessageBoxes {
public:
    MessageAnswer show(MessageIcon icon, const QString &title, const QString &text,
        MessageButtons buttons) override;

    std::vector<ShownBox> shown;
    std::deque<MessageAnswer> answers;
};

// A clock that jumps: sleeping advances time at once and records the sleep.
class FakeWaiter final : public Waiter {
public:
    qint64 nowMs() override { return m_now; }
    void runPendingEvents() override { ++pendingRuns; }
    void sleepFor(int ms) override;

    void advance(qint64 ms) { m_now += ms; }

    int pendingRuns = 0;
    std::vector<int> sleeps;

private:
    qint64 m_now = 1000;
};

// A fresh folder for one test, removed afterwards.
class TestDir {
public:
    TestDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

QByteArray readBytes(const QString &path);
// A value the test peers' start put in the environment; a failure of the
// test when it is missing (the peers were not started).
QString peerEnv(const char *name);
// Whether the file is there within withinMs (looked for every 20 ms).
bool fileAppears(const QString &path, int withinMs);
void writeBytes(const QString &path, const QByteArray &bytes);
