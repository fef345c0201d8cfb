#pragma once

#include "core/AppState.h"

#include <QString>
#include <QStringList>
#include <functional>

class LocationBox;
class LoginKeyring;
class MessageBoxes;
class RandomSource;

// What the profile editor shows; the window mirrors it and hands back what
// the user types.
struct ProfileEditorFields {
    QString location; // text of the location box
    QStringList locations; // its list
    QString loadedProfile; // the band: name of the loaded profile as typed
    QString server;
    QString password;
    QString port;
    QString tunnel;
    QString version; // "Versie: " and the program's version
};

// How a press of "Opslaan" ended.
enum class SaveOutcome {
    Saved, // written; the editor closes
    NotOverwritten, // the overwrite question was not answered Yes; the editor closes
    Refused, // a message told why nothing was written; the editor stays open
};

// The profile editor's rules: loading, new, delete and save of a location
// profile, and the global first tunnel port. It holds no widget: the window
// calls the handlers and shows fields() afterwards.
//
//     ProfileEditor editor({state, boxes, random, mainBox, listProfiles, &keyring});
//     editor.Form_Load();
//     editor.fields().server ...
class ProfileEditor {
public:
    struct Services {
        const AppState &state;
        MessageBoxes &boxes;
        RandomSource &random;
        LocationBox &mainBox;
        // The sorted names of the profiles in a folder.
        std::function<QStringList(const QString &folder)> listProfiles;
        // Where workstation logins are remembered; a deleted location's go with it.
        LoginKeyring *keyring = nullptr;
    };

    explicit ProfileEditor(Services services);

    const ProfileEditorFields &fields() const { return m_fields; }

    // What the user typed; the location box's text runs its Change handler.
    void setLocation(const QString &text);
    void setServer(const QString &text) { m_fields.server = text; }
    void setPassword(const QString &text) { m_fields.password = text; }
    void setPort(const QString &text) { m_fields.port = text; }
    void setTunnel(const QString &text) { m_fields.tunnel = text; }
    // An entry chosen from the location list.
    void chooseLocation(const QString &text);

    void Form_Load();
    void cboEditProfiles_Change();
    void cboEditProfiles_Click();
    void cboEditProfiles_KeyUp(int keyCode);
    void cmdNieuw_Click();
    void cmdVerwijderen_Click();
    SaveOutcome cmdOpslaan_Click();
    // Everything of "Sluiten" but hiding the window, which its owner does.
    void cmdSluiten_Click();

    static QString forgetFailedText(const QString &why);

private:
    QString profilePath() const;
    bool isListed(const QString &name) const;
    QString writeProblem(const QString &folder) const;
    bool writeProfile(const QString &path, const QString &storedPassword) const;
    void forgetLogins(const QString &location);

    Services m_services;
    ProfileEditorFields m_fields;
    QString m_profilePath;
};
