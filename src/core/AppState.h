#pragma once

#include "core/Session.h"

#include <QString>

// The program-wide variables, held by one object that is handed to whoever needs them.
struct AppState {
    bool debugmode = false; // "-d"
    QString altPath; // "test/" with "-a", inserted after "/rdp/" in server pages
    QString ProfilesDir; // data folder + "/MyPlaces"
    QString SettingsFile; // data folder + "/settings.ini"
    QString DataDir; // where the two above live, and the tunnel's own files
    // Chosen at start from the "Tunnel" setting; each connection starts its search for free ports
    // here.
    LocalPorts startPorts;
};
