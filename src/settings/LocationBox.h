#pragma once

#include <QString>

// The main window's location box, as the profile editor reads and refreshes it.
class LocationBox {
public:
    virtual ~LocationBox() = default;

    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
    // Clears the list and lists the profiles of folder again, keeping the text.
    virtual void relist(const QString &folder) = 0;
};
