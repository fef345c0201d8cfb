#pragma once

#include "update/UpdateDownload.h"

#include <QDialog>

class QFrame;
class QPlainTextEdit;
class QPushButton;

// The update dialog: the service's message, "Nu installeren" and "Later
// installeren", and the progress bar of the download. Made only when the
// service offers an update. The download drives it through its view
// (QtUpdateDownloadView); its buttons reach the download by signals.
//
//   dlgVersionCheck dialog;
//   QtUpdateDownloadView view(dialog);
//   UpdateDownload download(services, view);
//   const bool closeApp = OfferUpdate(dialog, download, reply);
class dlgVersionCheck : public QDialog {
    Q_OBJECT

public:
    explicit dlgVersionCheck(QWidget *parent = nullptr);
    ~dlgVersionCheck() override;

    // Shows the offer modally; returns once the dialog is hidden.
    void offer(const UpdateReply &reply);

    void setProgressWidth(int twips);
    void hideDialog();
    void installStarting();

    static QString defaultMessage();

signals:
    void nuInstallerenClicked();
    // Also the close box and Esc, until the install has begun.
    void laterInstallerenClicked();

protected:
    bool event(QEvent *event) override;
    void reject() override;

private:
    void btnDownload_Click();
    void btnClose_Click();

    QPlainTextEdit *m_txtUpdateMessage = nullptr;
    QFrame *m_downloadProgress = nullptr;
    QPushButton *m_btnDownload = nullptr;
    QPushButton *m_btnClose = nullptr;
    bool m_installing = false;
};

// Runs the offer: "Nu installeren" starts the download, "Later installeren"
// cancels one under way. True when the update was started and the program
// must end.
bool OfferUpdate(dlgVersionCheck &dialog, UpdateDownload &download, const UpdateReply &reply);
