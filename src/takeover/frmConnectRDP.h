#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class Banners;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

// The workstation window: the location's workstations, "Overnemen", and the
// way back ("Verversen") or out ("Sluiten"). It takes the main window's place.
class frmConnectRDP : public QDialog {
    Q_OBJECT

public:
    explicit frmConnectRDP(QWidget *parent = nullptr);
    ~frmConnectRDP() override;

    QComboBox *cboPCSelect() const { return m_cboPCSelect; }
    QLabel *lblWait() const { return m_lblWait; }
    QFrame *fraBezig() const { return m_fraBezig; }
    void showGreenBanner(bool green);
    // The busy frame over the list, painted at once.
    void showBusy(const QString &text);
    void hideBusy();
    void focusTakeOver();
    // Over the banner while a lost desktop stays away; empty hides it.
    void showLineNotice(const QString &text);
    QLabel *lblVerbinding() const { return m_lblVerbinding; }

signals:
    // The close box: the owner ends the program without closing the tunnels.
    void closeBoxClicked();
    void overnemenClicked();
    void verversenClicked();
    void helpClicked();
    void geavanceerdClicked();
    void sluitenClicked();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    std::unique_ptr<Banners> m_banners;
    QComboBox *m_cboPCSelect = nullptr;
    QFrame *m_fraBezig = nullptr;
    QLabel *m_lblWait = nullptr;
    QPushButton *m_cmdVerbinden = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_lblVerbinding = nullptr;
    // What does not react while a takeover runs, shown disabled meanwhile.
    QList<QWidget *> m_idleOnly;
};
