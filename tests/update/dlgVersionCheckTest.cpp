#include "update/dlgVersionCheck.h"

#include "common/TestSupport.h"
#include "core/Diagnostics.h"
#include "core/EventLoopWaiter.h"
#include "platform/ProgramStarter.h"
#include "update/QtUpdateDownloadView.h"

#include <QCryptographicHash>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Finds no program and answers start() with a problem, so nothing is launched through it.
class NoStarter final : public ProgramStarter {
public:
    QString findProgram(const QString &) override { return {}; }
    Done start(const QString &, const QStringList &, const QByteArray &, ExitHandler) override
    {
        return Problem { ProblemKind::Failed, QStringLiteral("kan niet starten") };
    }
};

// Members are built in the order they are declared, and later ones take references to earlier
// ones: diagnostics needs boxes, view needs dialog, and download needs nearly all of them. Keep
// that order when adding a member.
struct DialogRig {
    TestDir temp;
    FakeMessageBoxes boxes;
    Diagnostics diagnostics { boxes };
    NoStarter starter;
    int downloadsMade = 0;
    dlgVersionCheck dialog;
    QtUpdateDownloadView view { dialog };
    UpdateDownload download { UpdateDownloadServices { [this]() -> std::unique_ptr<FileDownload> {
                                                          // Counts the request and hands back no download, so
                                                          // a test can tell both that one was asked for and
                                                          // how a failing begin is handled.
                                                          ++downloadsMade;
                                                          return nullptr;
                                                      },
                                  starter, boxes, diagnostics, temp.path(),
                                  QStringLiteral("kovra") },
        view };
    template <typename T> T *find(const char *name)
    {
        // The name must equal the object name set in the dialog, and the type must fit; otherwise
        // this gives null.
        return dialog.findChild<T *>(QLatin1String(name));
    }

    // Shows the offer and, once it is up, runs what the user does.
    bool offer(const QString &melding, std::function<void()> user)
    {
        UpdateReply reply;
        reply.versie = QStringLiteral("3.0");
        reply.melding = melding;
        reply.link = QStringLiteral("https://127.0.0.1:9/u.zip");
        // Queued before OfferUpdate, since the callback has to run from the events handled during
        // that call.
        QTimer::singleShot(0, &dialog, [user] { user(); });
        return OfferUpdate(dialog, download, reply);
    }
};

} // namespace

TEST(dlgVersionCheck, ControlsAndDefaultMessage)
{
    DialogRig rig;
    QString shownText;
    // Starts at a width no widget can have, so the expected 0 proves that the callback ran.
    int barWidth = -1;
    const bool closeApp = rig.offer({}, [&] {
        shownText = rig.find<QPlainTextEdit>("txtUpdateMessage")->toPlainText();
        barWidth = rig.find<QFrame>("DownloadProgress")->width();
        rig.find<QPushButton>("btnClose")->click();
    });
    EXPECT_FALSE(closeApp);
    EXPECT_EQ(
        shownText, QStringLiteral("Er is een nieuwe versie van de afstandsbediening beschikbaar."));
    EXPECT_EQ(barWidth, 0);
    EXPECT_EQ(rig.dialog.windowTitle(), QStringLiteral("KOVRA Afstandsbediening"));
    EXPECT_EQ(rig.find<QPushButton>("btnDownload")->text(), QStringLiteral("Nu installeren"));
    EXPECT_EQ(rig.find<QPushButton>("btnClose")->text(), QStringLiteral("Later installeren"));
    EXPECT_TRUE(rig.find<QPlainTextEdit>("txtUpdateMessage")->isReadOnly());
    EXPECT_FALSE(rig.find<QPlainTextEdit>("txtUpdateMessage")->accessibleName().isEmpty());
    EXPECT_FALSE(rig.dialog.isVisible());
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.downloadsMade, 0);
}

TEST(dlgVersionCheck, ServiceMessageAndCloseBoxAsLater)
{
    DialogRig rig;
    QString shownText;
    const bool closeApp = rig.offer(QStringLiteral("Versie 3.0 is er"), [&] {
        shownText = rig.find<QPlainTextEdit>("txtUpdateMessage")->toPlainText();
        // Stands for the window's own close box and must end the same way as btnClose: no message
        // and no request to close the program.
        rig.dialog.close();
    });
    EXPECT_FALSE(closeApp);
    EXPECT_EQ(shownText, QStringLiteral("Versie 3.0 is er"));
    EXPECT_FALSE(rig.dialog.isVisible());
    EXPECT_TRUE(rig.boxes.shown.empty());
}

TEST(dlgVersionCheck, DownloadThatCannotBeginShowsTheFailureOnce)
{
    DialogRig rig;
    // No close click follows, so the dialog has to go away by itself after the failure.
    const bool closeApp = rig.offer({}, [&] { rig.find<QPushButton>("btnDownload")->click(); });
    EXPECT_FALSE(closeApp);
    EXPECT_EQ(rig.downloadsMade, 1);
    // Stops the test here if the list is empty, because the next line reads its first entry.
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].title, QStringLiteral("Afstandsbediening update download"));
    EXPECT_FALSE(rig.dialog.isVisible());
}

namespace {

// Writes the given bytes as the downloaded file.
class LocalDownload final : public FileDownload {
public:
    explicit LocalDownload(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    Done download(const QString &, const QString &path, const Callbacks &) override
    {
        // The whole file is there before the call returns, and the callbacks are not used.
        writeBytes(path, m_bytes);
        return {};
    }
    void cancel() override { }

private:
    QByteArray m_bytes;
};

// An install that ends when the test says so.
class HeldInstall final : public ProgramStarter {
public:
    QString findProgram(const QString &name) override { return QStringLiteral("/usr/bin/") + name; }
    Done start(const QString &program, const QStringList &arguments, const QByteArray &,
        ExitHandler onExit) override
    {
        started.push_back(QStringList { program } + arguments);
        // Kept instead of called, so the install stays under way until the test calls end.
        end = onExit;
        return {};
    }
    Done startAfterExit(const QString &program, const QStringList &, int) override
    {
        relaunched << program;
        return {};
    }
    std::vector<QStringList> started;
    QStringList relaunched;
    ExitHandler end;
};

// Real events, but each sleep counts as a minute: a broken test gives up on
// the install within seconds.
class MinuteWaiter final : public Waiter {
public:
    // Real time plus the jumps: after three sleeps of 100 ms the clock has moved on by at least
    // 180300 ms.
    qint64 nowMs() override { return m_events.nowMs() + m_jumped; }
    void runPendingEvents() override { m_events.runPendingEvents(); }
    void sleepFor(int ms) override
    {
        m_events.sleepFor(ms);
        m_jumped += 60000;
    }

private:
    EventLoopWaiter m_events;
    qint64 m_jumped = 0;
};

} // namespace

TEST(dlgVersionCheck, WhileTheSystemInstallsTheDialogCannotBeClosed)
{
    TestDir temp;
    FakeMessageBoxes boxes;
    Diagnostics diagnostics(boxes);
    HeldInstall starter;
    // Opens the way a .deb package does, with the ar archive mark and the name of the first
    // member.
    const QByteArray package("!<arch>\ndebian-binary");
    UpdateDownloadServices services { [&] { return std::make_unique<LocalDownload>(package); },
        starter, boxes, diagnostics, temp.path(), QStringLiteral("kovra") };
    // With this set, the helper itself is expected as the started program, with no other command
    // in front of it.
    services.runsAsRoot = true;
    // One that is there; the held install does not run it.
    services.installHelper = QStringLiteral(KOVRA_BUILT_INSTALL_HELPER);
    MinuteWaiter waiter;
    // Passed as a plain pointer, so waiter is declared before download and outlives it.
    services.waiter = &waiter;
    dlgVersionCheck dialog;
    QtUpdateDownloadView view(dialog);
    // The services are moved away here, so every setting has to be made above this line.
    UpdateDownload download(std::move(services), view);
    UpdateReply reply;
    reply.versie = QStringLiteral("3.0");
    reply.link = QStringLiteral("https://127.0.0.1:9/kovra_3.0_amd64.deb");
    // Taken from the same bytes that LocalDownload writes, so file and checksum agree.
    reply.sha256 = QString::fromLatin1(
        QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());

    // Both flags start opposite to what is expected, so a callback that did not run fails the
    // test.
    bool closeEnabledMeanwhile = true;
    bool visibleAfterClosing = false;
    QTimer::singleShot(0, &dialog,
        [&] { dialog.findChild<QPushButton *>(QStringLiteral("btnDownload"))->click(); });
    // Runs while the install is under way.
    QTimer::singleShot(50, &dialog, [&] {
        // Button and visibility are read before the handler is called, as the dialog may go away
        // once the install has ended.
        closeEnabledMeanwhile
            = dialog.findChild<QPushButton *>(QStringLiteral("btnClose"))->isEnabled();
        dialog.close();
        visibleAfterClosing = dialog.isVisible();
        // Inside a lambda this leaves just the lambda; the test itself goes on.
        ASSERT_TRUE(starter.end);
        starter.end(0, false);
    });
    // True here, unlike in the tests above: the program has to close so that the relaunch recorded
    // by startAfterExit can follow.
    EXPECT_TRUE(OfferUpdate(dialog, download, reply));
    ASSERT_EQ(starter.started.size(), 1u);
    EXPECT_EQ(starter.started[0].first(), QStringLiteral(KOVRA_BUILT_INSTALL_HELPER));
    EXPECT_FALSE(closeEnabledMeanwhile);
    EXPECT_TRUE(visibleAfterClosing);
    EXPECT_EQ(starter.relaunched, QStringList { QStringLiteral("/usr/bin/kovra") });
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(dialog.isVisible());
}
