#pragma once

#include <QDialog>

class QLabel;
class QSlider;

// "KOVRA Afstandsbediening (Geavanceerd)": the size of the remote desktop.
// Only hidden by its buttons, so it keeps the slider where the user left it;
// the stored choice is read at the first opening (and after the close box).
// It stores nothing itself: "Ok" hands the position to its owner.
class frmAdvanced final : public QDialog {
    Q_OBJECT

public:
    explicit frmAdvanced(QString settingsFile, QWidget *parent = nullptr);

    // Modal.
    void openModal();

    QSlider *Slider1() const { return m_slider; }
    QLabel *lblResolution() const { return m_lblResolution; }

signals:
    // "Ok": the slider's position, for the owner to store.
    void sizeChosen(int position);
    // After "Ok" or "Annuleren" (not the close box).
    void closedByButton();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Esc means "Annuleren".
    void reject() override;

private:
    void Form_Load();
    void Slider1_Scroll();
    void cmdDone_Click();
    void cmdAnnuleren_Click();

    QString m_settingsFile;
    QSlider *m_slider = nullptr;
    QLabel *m_lblResolution = nullptr;
    bool m_loaded = false;
};
