#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QSlider;

// "KOVRA Afstandsbediening (Geavanceerd)": the size of the remote desktop.
// Only hidden by its buttons, so it keeps the slider where the user left it;
// the stored choice is read at the first opening (and after the close box).
class frmAdvanced final : public QDialog {
    Q_OBJECT

public:
    explicit frmAdvanced(QString settingsFile, QWidget *parent = nullptr);

    // Modal.
    void openModal();

    // After "Ok" or "Annuleren": focus back to "Overnemen".
    std::function<void()> onDone;

    QSlider *Slider1() const { return m_slider; }
    QLabel *lblResolution() const { return m_lblResolution; }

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
