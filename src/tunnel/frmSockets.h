#pragma once

#include <QDialog>

class PortMonitor;
class QPushButton;
class QResizeEvent;
class QTreeWidget;

// The diagnostic view of the port monitor: the connection table as the last
// rebuild left it. Loaded at start-up, hidden; shown beside the main window on
// request, never modal. "Sluiten", Enter and Esc hide it again.
//
// No Q_OBJECT: the folder's logic library runs moc on every header but links
// Qt Core only; the window needs no signals or slots of its own.
class frmSockets : public QDialog {
public:
    explicit frmSockets(PortMonitor &monitor, QWidget *parent = nullptr);

    // Rebuilds the columns and the snapshot; calling it again changes nothing more.
    void Form_Load();
    // Shows the window 600 twips right of and 1000 twips below the main
    // window's top-left corner, without making it modal.
    void showBeside(QWidget *mainWindow);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildColumns();
    void showSnapshot();
    void layoutControls(QSize outerSize);

    PortMonitor &m_monitor;
    QTreeWidget *m_ListView1;
    QPushButton *m_Command1;
    QPushButton *m_Command2;
    QPushButton *m_cmdClear;
};
