#pragma once

#include "core/MaskedSecret.h"

#include <QString>
#include <QtGlobal>

// The local ends of the two tunnels.
struct LocalPorts {
    quint16 rdp = 0; // the RDP tunnel, for the remote desktop client
    quint16 web = 0; // the web tunnel, for the school server's pages

    friend bool operator==(const LocalPorts &, const LocalPorts &) = default;
};

// One connection to a location, as "Verbinden" worked it out. The connect
// flow is its only writer; the tunnels, the wake-up and the takeover read it,
// so a value is parsed once and never travels as text between them.
struct Session {
    QString server;
    quint16 sshPort = 22;
    // The location password, only ever held masked.
    MaskedSecret password;
    // Stored with the location ('Opties'); false when typed in "Wachtwoord opgeven".
    bool passwordStored = false;
    // The location's profile file; empty when a bare server address was typed.
    QString profilePath;
    // The web tunnel's local end, free when the connection was made. The RDP
    // tunnel's is chosen by each takeover and known to that tunnel only.
    quint16 webPort = 0;
};
