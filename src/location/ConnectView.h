#pragma once

#include "core/MaskedSecret.h"

#include <QString>
#include <QStringList>
#include <optional>

// What the connect flow needs of the windows; tests pass a fake.
class ConnectView {
public:
    virtual ~ConnectView() = default;

    virtual QString locationText() = 0;
    virtual QStringList locationEntries() = 0;
    // "Verbinden", "Opties" and "Help" of the main window.
    virtual void setButtonsEnabled(bool enabled) = 0;
    // "Bezig met zoeken..." over the location box, painted before returning.
    virtual void showBusyFrame() = 0;
    virtual void hideBusyFrame() = 0;
    // The password window, modal: the text on "Ok", nothing on "Annuleren".
    virtual std::optional<MaskedSecret> askPassword() = 0;
    virtual void hidePasswordWindow() = 0;
    virtual void startProgress() = 0;
    virtual void stopProgress() = 0;
    virtual void showGreenBanner(bool green) = 0;
    // Fills the workstation box (sorted), selects preselect (or the first
    // line), and puts the workstation window in the main window's place.
    virtual void showWorkstations(const QStringList &lines, const QString &preselect) = 0;
};
