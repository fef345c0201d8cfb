#pragma once

#include "settings/LocationBox.h"

class QComboBox;

// The main window's location box as the profile editor sees it.
class QtLocationBox final : public LocationBox {
public:
    explicit QtLocationBox(QComboBox *box);

    QString text() const override;
    void setText(const QString &text) override;
    void relist(const QString &folder) override;

private:
    QComboBox *m_box;
};
