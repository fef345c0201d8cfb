#pragma once

#include "tunnel/FileDownload.h"
#include "update/UpdateDownloadView.h"
#include "update/UpdateInstall.h"
#include "update/UpdateReply.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Diagnostics;
class MessageBoxes;
class ProgramStarter;
class Waiter;

struct UpdateDownloadServices {
    std::function<std::unique_ptr<FileDownload>()> makeDownload;
    ProgramStarter &starter;
    MessageBoxes &boxes;
    Diagnostics &diagnostics;
    QString tempRoot; // the user's temporary folder
    QString programName; // its first three characters start the file name
    // Waits for the system's install; the window events run meanwhile. The
    // download's own waiter when not given.
    Waiter *waiter = nullptr;
    // Started once this program has ended after a package was installed.
    QString relaunchProgram = QStringLiteral("/usr/bin/kovra");
    QStringList relaunchArguments {};
    // The install helper, by its fixed path: it runs as root, so neither the
    // user's search path nor our own folder chooses it.
    QString installHelper = InstalledUpdateHelper();
    // Whether we run as root (the helper directly); unset: the system says.
    std::optional<bool> runsAsRoot {};
};

// "Nu installeren": downloads the offered file into a private temporary
// folder and checks its digest (a package always has one). An archive is
// opened with the desktop's file handler; a package goes with that digest to
// the install helper, which checks it again as root, and once that has worked
// the new version starts after this program has ended. The folder goes after
// every attempt but an opened archive.
class UpdateDownload {
public:
    UpdateDownload(UpdateDownloadServices services, UpdateDownloadView &view);
    ~UpdateDownload();

    // True when the update was started and the program must end.
    bool btnDownload_Click(const UpdateReply &reply);
    // True when the file was downloaded; a failure has then been shown.
    bool DoDownload(const QString &File2Download, const QString &File2Save);
    // "Later installeren" during a download: cancels it, no message.
    void EchoCancelRequest();

    bool downloadStarted() const { return m_downloadStarted; }
    bool downloadDone() const { return m_downloadDone; }
    bool downloadCancelled() const { return m_downloadCancelled; }
    // Where the last download was saved.
    QString savePath() const { return m_savePath; }

    static QString failureTitle();
    static QString failureText();
    static QString installTitle();
    static QString offerWrongText();
    static QString installRefusedText();
    static QString installFailedText();

    // The longest wait for the system's install (the authentication window
    // included), and for this program to end before the new version starts.
    static constexpr qint64 kInstallWaitMs = 20 * 60 * 1000;
    static constexpr int kRelaunchWaitMs = 30 * 1000;

private:
    bool installPackage(const QString &debPath, const QString &sha256);
    void ShowDownloadFailure();
    // The file was fetched but is not what was offered (digest, archive).
    void ShowOfferWrong();
    void showInstallFailure(const QString &text);
    void mydl_VicDLProg(qint64 VicBytesIn, qint64 VicTotalBytes);

    UpdateDownloadServices m_services;
    UpdateDownloadView &m_view;
    std::unique_ptr<Waiter> m_ownWaiter;
    std::unique_ptr<FileDownload> m_mydl;
    bool m_downloadStarted = false;
    bool m_downloadDone = false;
    bool m_downloadCancelled = false;
    QString m_savePath;
};
