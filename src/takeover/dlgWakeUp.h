#pragma once

#include "takeover/WakeUpView.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// "Werkstation overnemen": the wake-up dialog's window. Shows the three steps,
// the log and the elapsed time; its logic (WakeUp) drives it through
// WakeUpView and hears its events through the signals.
class dlgWakeUp final : public QDialog, public WakeUpView {
    Q_OBJECT

public:
    explicit dlgWakeUp(QWidget *parent = nullptr);

    void setCaption(const QString &text) override;
    void setWakeSignalText(const QString &text) override;
    void setStepBusy(Step step, bool busy) override;
    void setStepDone(Step step, bool done) override;
    void setLog(const QString &text) override;
    void setElapsed(const QString &text) override;
    void setProgress(int value, int maximum) override;
    void runModal() override;
    void hideDialog() override;

    // The step picture as shown: true for green (done).
    bool stepShownDone(Step step) const;

signals:
    // On screen, as the window's activation would be (Form_Activate).
    void activated();
    void cancelClicked();
    // The close box (Form_Unload).
    void closedByUser();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    struct StepRow {
        QLabel *icon = nullptr;
        QLabel *label = nullptr;
        QLabel *busy = nullptr;
        // The step as a task, for the icon's accessible name: the label reads as done.
        QString step;
        bool done = false;
    };
    StepRow &row(Step step);
    const StepRow &row(Step step) const;

    StepRow m_rows[3];
    QProgressBar *m_progress = nullptr;
    QTextEdit *m_log = nullptr;
    QLabel *m_elapsed = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_activationPending = false;
};
