#include "update/UpdateDownload.h"

#include "common/TestSupport.h"
#include "core/Diagnostics.h"
#include "core/EventLoopWaiter.h"
#include "platform/ProgramStarter.h"
#include "tunnel/CurlFileDownload.h"
#include "tunnel/CurlPageFetcher.h"
#include "update/UpdateCheck.h"
#include "update/UpdatePeer.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class FakeStarter final : public ProgramStarter {
public:
    QString findProgram(const QString &name) override { return name; }
    QString start(const QString &program, const QStringList &arguments, const QByteArray &,
        ExitHandler) override
    {
        started.push_back(QStringList { program } + arguments);
        return succeeds ? QString() : QStringLiteral("kan niet starten");
    }
    std::vector<QStringList> started;
    bool succeeds = true;
};

class RecordingView final : public UpdateDownloadView {
public:
    void setProgressWidth(int twips) override
    {
        widths.push_back(twips);
        if (onProgress && twips > 0)
            onProgress();
    }
    void hideDialog() override { ++hides; }
    std::vector<int> widths;
    int hides = 0;
    std::function<void()> onProgress;
};

QByteArray updateBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i)
        bytes.append(static_cast<char>(i * 7));
    return bytes;
}

struct DownloadRig {
    UpdatePeer &peer = UpdatePeer::get();
    TestDir temp;
    FakeMessageBoxes boxes;
    Diagnostics diagnostics { boxes };
    FakeStarter starter;
    RecordingView view;
    UpdateDownload download { UpdateDownloadServices {
                                  [] { return std::make_unique<CurlFileDownload>(); }, starter,
                                  boxes, diagnostics, temp.path(), QStringLiteral("kovra") },
        view };

    bool install(const QString &link, const QString &sha256 = {})
    {
        UpdateReply reply;
        reply.versie = QStringLiteral("3.0");
        reply.link = link;
        reply.sha256 = sha256;
        return download.btnDownload_Click(reply);
    }
    int failures() const
    {
        int n = 0;
        for (const ShownBox &box : boxes.shown)
            n += box.title == UpdateDownload::failureTitle()
                && box.text == UpdateDownload::failureText();
        return n;
    }
};

} // namespace

TEST(UpdateDownload, ZipIsDownloadedPrivatelyAndOpenedWithTheFileHandler)
{
    DownloadRig rig;
    ASSERT_TRUE(rig.peer.ok()) << rig.peer.error().toStdString();
    const QByteArray bytes = updateBytes();
    rig.peer.putFile(QStringLiteral("full.zip"), bytes);
    const QString hex
        = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    EXPECT_TRUE(rig.install(rig.peer.base() + QStringLiteral("/slow/full.zip"), hex));

    EXPECT_TRUE(rig.boxes.shown.empty());
    const QString saved = rig.download.savePath();
    EXPECT_TRUE(saved.endsWith(QStringLiteral(".tmp.zip"))) << saved.toStdString();
    EXPECT_EQ(readBytes(saved), bytes);
    // The empty temporary file stays beside it.
    EXPECT_EQ(QFileInfo(saved.chopped(4)).size(), 0);
    struct stat file {
    }, folder {};
    ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(saved).absolutePath()).constData(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    ASSERT_EQ(rig.starter.started.size(), 1u);
    EXPECT_EQ(rig.starter.started[0], (QStringList { QStringLiteral("xdg-open"), saved }));
    ASSERT_FALSE(rig.view.widths.empty());
    EXPECT_EQ(rig.view.widths.front(), 0);
    EXPECT_EQ(rig.view.widths.back(), 5895);
    EXPECT_TRUE(std::is_sorted(rig.view.widths.begin(), rig.view.widths.end()));
    EXPECT_TRUE(rig.download.downloadStarted());
    EXPECT_TRUE(rig.download.downloadDone());
}

TEST(UpdateDownload, FailuresShowTheMessageOnceAndStartNothing)
{
    struct Row {
        const char *name;
        const char *path;
        const char *sha256;
        bool starterWorks;
    };
    const Row rows[] = {
        { "404", "/files/missing.zip", "", true },
        { "dropped transfer", "/drop/fail.zip", "", true },
        { "hash mismatch", "/files/fail.zip",
            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", true },
        { "hash not hex", "/files/fail.zip", "xyz", true },
        { "upper case extension", "/files/fail.ZIP", "", true },
        { "installer cannot run here", "/files/fail.ex_", "", true },
        { "file handler cannot start", "/files/fail.zip", "", false },
        { "plain http link", "/files/fail.zip", "", true },
    };
    for (const Row &row : rows) {
        DownloadRig rig;
        ASSERT_TRUE(rig.peer.ok()) << rig.peer.error().toStdString();
        for (const char *name : { "fail.zip", "fail.ZIP", "fail.ex_" })
            rig.peer.putFile(QLatin1String(name), updateBytes());
        rig.starter.succeeds = row.starterWorks;
        QString link = rig.peer.base() + QLatin1String(row.path);
        if (QByteArray(row.name) == "plain http link")
            link.replace(QStringLiteral("https:"), QStringLiteral("http:"));
        EXPECT_FALSE(rig.install(link, QLatin1String(row.sha256))) << row.name;
        EXPECT_EQ(rig.failures(), 1) << row.name;
        EXPECT_EQ(rig.boxes.shown.size(), 1u) << row.name;
        // Only a file handler that would not start was asked at all.
        EXPECT_EQ(rig.starter.started.size(), row.starterWorks ? 0u : 1u) << row.name;
        EXPECT_GE(rig.view.hides, 1) << row.name;
    }
}

TEST(UpdateDownload, CancelDuringTheDownloadShowsNothing)
{
    DownloadRig rig;
    ASSERT_TRUE(rig.peer.ok()) << rig.peer.error().toStdString();
    rig.peer.putFile(QStringLiteral("cancel.zip"), updateBytes());
    rig.view.onProgress = [&] { rig.download.EchoCancelRequest(); };
    EXPECT_FALSE(rig.install(rig.peer.base() + QStringLiteral("/slow/cancel.zip")));
    EXPECT_TRUE(rig.download.downloadCancelled());
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_TRUE(rig.starter.started.empty());
}

TEST(UpdateDownload, CheckOverHttpsReadsTheReplyWithTheSystemAuthorities)
{
    UpdatePeer &peer = UpdatePeer::get();
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    CurlPageFetcher inet;
    EventLoopWaiter waiter;
    UpdateCheck check(inet, waiter);
    const QString link = peer.base() + QStringLiteral("/files/u.zip");
    const auto offer = check.check(peer.scriptReply(
        QStringLiteral("offer"), "versie=3.0\r\nmelding=Nieuw\r\nlink=" + link.toUtf8() + "\r\n"));
    ASSERT_TRUE(offer.has_value()) << inet.lastError().toStdString();
    EXPECT_EQ(offer->link, link);
    EXPECT_EQ(offer->melding, QStringLiteral("Nieuw"));
    // No reply file: the service answers 404 and nothing is offered.
    EXPECT_FALSE(check.check(peer.base() + QStringLiteral("/nothing")).has_value());
    EXPECT_TRUE(check.updateCheckReceived());
}
