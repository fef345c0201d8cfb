#pragma once

#include <QString>

// What the takeover hands the wake-up dialog and reads back afterwards.
//
//   wake.PCPoweredOff = true; wake.clientMAC = mac; wake.clientName = name;
//   wake.Start();                        // returns when the dialog has closed
//   if (wake.CloseStatus == WakeUpDialog::Closed::Finished) ... wake.clientIP ...
class WakeUpDialog {
public:
    // How the dialog ended; Open while it is open or was never shown.
    enum class Closed { Open, Finished, Timeout, Cancelled, Error };

    virtual ~WakeUpDialog() = default;

    // Returns when the dialog has closed, or at once when clientMAC is empty.
    virtual void Start() = 0;

    bool PCPoweredOff = false;
    QString clientMAC;
    QString clientName;
    // Kept from an earlier takeover until a new address arrives.
    QString clientIP;
    Closed CloseStatus = Closed::Open;
    QString ErrorMessage;
    // Seconds: 600 after a wake-up signal, 180 otherwise.
    int MaxWaitTime = 0;
};
