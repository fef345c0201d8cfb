#pragma once

#include "tunnel/FileDownload.h"
#include "update/UpdateReply.h"

#include <functional>
#include <memory>

class Diagnostics;
class MessageBoxes;
class ProgramStarter;

// What the download needs of the update dialog.
class UpdateDownloadView {
public:
    virtual ~UpdateDownloadView() = default;
    // Width of the progress bar in twips; lets the bar be drawn.
    virtual void setProgressWidth(int twips) = 0;
    virtual void hideDialog() = 0;
};

struct UpdateDownloadServices {
    std::function<std::unique_ptr<FileDownload>()> makeDownload;
    ProgramStarter &starter;
    MessageBoxes &boxes;
    Diagnostics &diagnostics;
    QString tempRoot; // the user's temporary folder
    QString programName; // its first three characters start the file name
};

// "Nu installeren": downloads the offered file into a private temporary
// folder, checks its digest when the reply gave one, and starts it.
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

private:
    void ShowDownloadFailure();
    void mydl_VicDLProg(qint64 VicBytesIn, qint64 VicTotalBytes);

    UpdateDownloadServices m_services;
    UpdateDownloadView &m_view;
    std::unique_ptr<FileDownload> m_mydl;
    bool m_downloadStarted = false;
    bool m_downloadDone = false;
    bool m_downloadCancelled = false;
    QString m_savePath;
};
