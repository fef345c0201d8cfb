#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class Banners;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

// The start-up window: location box, "Verbinden", "Opties", "Help", "Sluiten".
// Holds no rule of its own: the owner connects its buttons to the flows.
class frmConnectPCList : public QDialog {
    Q_OBJECT

public:
    explicit frmConnectPCList(QWidget *parent = nullptr);
    ~frmConnectPCList() override;

    QComboBox *cboProfiles() const { return m_cboProfiles; }
    QTimer *SearchProgressTimer() const { return m_searchProgressTimer; }
    QFrame *SearchProgressBar() const { return m_searchProgressBar; }

    // "Verbinden", "Opties" and "Help" on or off, nothing else.
    void setButtonsEnabled(bool enabled);
    // busy: the three buttons off, the busy frame over the location box, a wait pointer.
    void setBusy();
    // ready: buttons on, busy frame hidden, pointer back to normal.
    void setReady();
    void showGreenBanner(bool green);

signals:
    // "Sluiten", Esc and the close box, once; the owner ends the program.
    void closeRequested();
    void verbindenClicked();
    void optionsClicked();
    void helpClicked();
    void cornerDoubleClicked();
    void shown();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void requestClose();

    std::unique_ptr<Banners> m_banners;
    QComboBox *m_cboProfiles = nullptr;
    QPushButton *m_cmdVerbindingMaken = nullptr;
    QPushButton *m_cmdHelp = nullptr;
    QPushButton *m_cmdOptions = nullptr;
    QPushButton *m_cmdSluiten = nullptr;
    QFrame *m_fraBezig = nullptr;
    QFrame *m_searchProgressBar = nullptr;
    QTimer *m_searchProgressTimer = nullptr;
    bool m_waitCursor = false;
    bool m_closing = false;
};
