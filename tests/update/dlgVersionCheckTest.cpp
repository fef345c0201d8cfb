#include "update/dlgVersionCheck.h"

#include "common/TestSupport.h"
#include "core/Diagnostics.h"
#include "platform/ProgramStarter.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class NoStarter final : public ProgramStarter {
public:
    QString findProgram(const QString &) override { return {}; }
    QString start(const QString &, const QStringList &, const QByteArray &, ExitHandler) override
    {
        return QStringLiteral("kan niet starten");
    }
};

struct DialogRig {
    TestDir temp;
    FakeMessageBoxes boxes;
    Diagnostics diagnostics { boxes };
    NoStarter starter;
    int downloadsMade = 0;
    dlgVersionCheck dialog { UpdateDownloadServices { [this]() -> std::unique_ptr<FileDownload> {
                                                         ++downloadsMade;
                                                         return nullptr;
                                                     },
        starter, boxes, diagnostics, temp.path(), QStringLiteral("kovra") } };
    template <typename T> T *find(const char *name)
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }

    // Shows the offer and, once it is up, runs what the user does.
    bool offer(const QString &melding, std::function<void()> user)
    {
        UpdateReply reply;
        reply.versie = QStringLiteral("3.0");
        reply.melding = melding;
        reply.link = QStringLiteral("https://127.0.0.1:9/u.zip");
        QTimer::singleShot(0, &dialog, [user] { user(); });
        return dialog.offer(reply);
    }
};

} // namespace

TEST(dlgVersionCheck, ControlsAndDefaultMessage)
{
    DialogRig rig;
    QString shownText;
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
    const bool closeApp = rig.offer({}, [&] { rig.find<QPushButton>("btnDownload")->click(); });
    EXPECT_FALSE(closeApp);
    EXPECT_EQ(rig.downloadsMade, 1);
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].title, QStringLiteral("Afstandsbediening update download"));
    EXPECT_FALSE(rig.dialog.isVisible());
}
