#pragma once

#include "core/MaskedSecret.h"
#include "takeover/RdpLaunch.h"

#include <QString>
#include <optional>

// A workstation login as the user typed it.
struct WorkstationLogin {
    QString user;
    MaskedSecret password;
    bool remember = false; // "Wachtwoord onthouden" ticked
};

// What the login window shows when it opens.
struct LoginQuestion {
    QString lastUser;
    bool remember = false; // "Wachtwoord onthouden" ticked
    // The box can be ticked only where a keyring answered; otherwise why not.
    bool canRemember = false;
    QString cannotRememberWhy;
    // A line above the password: why the login is asked again; empty at first.
    QString notice;
};

// What the takeover needs of the workstation window and its dialogs; tests pass a fake.
class TakeoverView {
public:
    virtual ~TakeoverView() = default;

    // The chosen line of the workstation box, empty when none.
    virtual QString selectedLine() = 0;
    // The busy frame over the list with this text, painted before returning.
    virtual void showBusy(const QString &text) = 0;
    virtual void hideBusy() = 0;
    // Focus to "Overnemen".
    virtual void focusTakeOver() = 0;
    // Puts the wake-up dialog beside the workstation window.
    virtual void placeWakeUpDialog() = 0;
    // The workstation's login, asked in a small dialog; nothing on "Annuleren".
    virtual std::optional<WorkstationLogin> askWorkstationLogin(const LoginQuestion &question) = 0;
    // Whether Shift was held as "Overnemen" was pressed: the login is asked
    // also when one is remembered.
    virtual bool loginToBeAsked() { return false; }
    // The question whether to trust a workstation's new certificate from now
    // on; true only when the user chose that explicitly.
    virtual bool askTrustNewCertificate(const QString &text) = 0;
    // A notice in the workstation window while a lost desktop stays away;
    // empty takes it away. The window stays usable meanwhile.
    virtual void showLineNotice(const QString &text) = 0;
    // The screen the client window will open on, read as it starts.
    virtual ClientScreen clientScreen() { return {}; }
};
