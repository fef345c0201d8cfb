#pragma once

#include <QString>

// What the takeover hands the wake-up dialog and reads back afterwards.
//
//   wake.PCPoweredOff = true; wake.clientMAC = mac; wake.clientName = name;
//   wake.Start();                        // returns when the dialog has closed
//   if (wake.CloseStatus == "finished") ... wake.clientIP ...
class WakeUpDialog {
public:
    virtual ~WakeUpDialog() = default;

    // Returns when the dialog has closed, or at once when clientMAC is empty.
    virtual void Start() = 0;

    bool PCPoweredOff = false;
    QString clientMAC;
    QString clientName;
    // Kept from an earlier takeover until a new address arrives.
    QString clientIP;
    // "" while open or never shown; then "finished", "timeout", "cancelled" or "error".
    QString CloseStatus;
    QString ErrorMessage;
    // Seconds: 600 after a wake-up signal, 180 otherwise.
    int MaxWaitTime = 0;
};
