#pragma once

#include "core/MaskedSecret.h"

#include <QString>

// The program-wide variables, held by one object that is handed to whoever needs them.
struct AppState {
    bool debugmode = false; // "-d"
    QString altPath; // "test/" with "-a", inserted after "/rdp/" in server pages
    QString TiniPath; // profile file of the location being connected
    QString ProfilesDir; // data folder + "/MyPlaces"
    QString SettingsFile; // data folder + "/settings.ini"
    QString DataDir; // where the two above live, and the tunnel's own files
    QString CurrentServer;
    MaskedSecret CurrentPassword; // kept masked: only the tunnels need it, at each login
    QString CurrentServerPort;
};
