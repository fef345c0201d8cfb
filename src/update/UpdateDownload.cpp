#include "update/UpdateDownload.h"

#include "core/Diagnostics.h"
#include "core/MessageBoxes.h"
#include "platform/ProgramStarter.h"
#include "update/TempFile.h"
#include "update/UpdateInstall.h"

#include <QFile>

UpdateDownload::UpdateDownload(UpdateDownloadServices services, UpdateDownloadView &view)
    : m_services(std::move(services))
    , m_view(view)
{
}

UpdateDownload::~UpdateDownload() = default;

QString UpdateDownload::failureTitle()
{
    return QStringLiteral("Afstandsbediening update download");
}

QString UpdateDownload::failureText()
{
    return QStringLiteral("Het downloaden van de update is mislukt.\r\n"
                          "Probeert u het alstublieft nogmaals op een later tijdstip.");
}

bool UpdateDownload::btnDownload_Click(const UpdateReply &reply)
{
    // The link was checked when the update was offered; checked again here
    // because this is where it is fetched.
    if (!IsSafeUpdateLink(reply.link)) {
        ShowDownloadFailure();
        return false;
    }
    const QString extension = InstallExtension(reply.link);
    const QString tempFile = NewTempFile(m_services.tempRoot, m_services.programName);
    if (tempFile.isEmpty()) {
        m_services.diagnostics.DebugMessage(
            QStringLiteral("Geen tijdelijk bestand voor de update."), true);
        ShowDownloadFailure();
        return false;
    }
    m_savePath = tempFile + extension;
    m_services.diagnostics.DebugMessage(QStringLiteral("saveName: ") + m_savePath, true);
    // No download cache here, so there is no cached copy to remove first.

    if (!DoDownload(reply.link, m_savePath)) {
        QFile::remove(m_savePath);
        m_view.hideDialog();
        return false;
    }
    if (!reply.sha256.isEmpty() && !FileHasSha256(m_savePath, reply.sha256)) {
        m_services.diagnostics.DebugMessage(
            QStringLiteral("sha256 van de update klopt niet."), true);
        QFile::remove(m_savePath);
        ShowDownloadFailure();
        return false;
    }

    const InstallKind kind = InstallKindOf(extension);
    if (kind == InstallKind::Zip)
        m_services.diagnostics.DebugMessage(QStringLiteral("Update from zip file."), true);
    else if (kind == InstallKind::Exe)
        m_services.diagnostics.DebugMessage(QStringLiteral("Update from exe file."), true);
    const std::optional<QStringList> command = LocalInstallCommand(kind, m_savePath);
    if (!command || command->isEmpty()
        || !m_services.starter.start(command->first(), command->mid(1), {}, {}).isEmpty()) {
        ShowDownloadFailure();
        return false;
    }
    m_view.hideDialog();
    return true;
}

bool UpdateDownload::DoDownload(const QString &File2Download, const QString &File2Save)
{
    m_mydl = m_services.makeDownload ? m_services.makeDownload() : nullptr;
    m_downloadCancelled = false;
    m_downloadDone = false;
    m_view.setProgressWidth(0);
    if (!m_mydl) {
        ShowDownloadFailure();
        return false;
    }
    FileDownload::Callbacks callbacks;
    callbacks.onStart = [this] { m_downloadStarted = true; };
    callbacks.onProgress = [this](qint64 bytesIn, qint64 total) {
        // Only reports with a known total reach the bar.
        if (total > 0)
            mydl_VicDLProg(bytesIn, total);
    };
    const FileDownload::Result result = m_mydl->download(File2Download, File2Save, callbacks);
    if (result.status == FileDownload::Ok) {
        m_downloadDone = true;
        return true;
    }
    m_services.diagnostics.DebugMessage(
        BindStatusText(result.status) + QLatin1Char(' ') + result.error, false);
    if (result.cancelled)
        m_downloadCancelled = true;
    if (!m_downloadCancelled)
        ShowDownloadFailure();
    return false;
}

void UpdateDownload::EchoCancelRequest()
{
    if (m_mydl)
        m_mydl->cancel();
}

void UpdateDownload::ShowDownloadFailure()
{
    m_services.boxes.show(MessageIcon::Warning, failureTitle(), failureText());
    m_view.hideDialog();
}

void UpdateDownload::mydl_VicDLProg(qint64 VicBytesIn, qint64 VicTotalBytes)
{
    if (const std::optional<int> width = DownloadProgressWidth(VicBytesIn, VicTotalBytes))
        m_view.setProgressWidth(*width);
}
