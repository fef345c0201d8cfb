#pragma once

#include "core/Result.h"

#include <QString>

// The workstation a takeover asks the school server to wake and find.
struct WorkstationToWake {
    QString name;
    QString mac;
    bool poweredOff = false; // the list showed it off: the start signal goes first
};

// The wake-up dialog as the takeover uses it: a workstation in, its address out.
//
//   const Result<QString> address = wake.Start({ name, mac, poweredOff });
//   if (address) ... *address ...                 // reported and answering
//   else show(address.problem().text);            // empty: nothing to say
class WakeUpDialog {
public:
    // How the dialog ended; Open while it is open or was never shown.
    enum class Closed { Open, Finished, Timeout, Cancelled, Error };

    virtual ~WakeUpDialog() = default;

    // Returns when the dialog has closed, or at once when the MAC address is
    // missing (the user has been told then). The address is the one the
    // workstation reported in this run and answers on. A problem is Cancelled
    // (by the user; with no text after the close box), Unreachable (the wait
    // limit passed), Failed (the start signal could not be sent) or Missing.
    virtual Result<QString> Start(const WorkstationToWake &workstation) = 0;

    static QString cancelledText();
    // Seconds: 600 after a start signal, 180 otherwise.
    static QString timeoutText(int maxWaitTime);
};
