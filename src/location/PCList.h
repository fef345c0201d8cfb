#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// One workstation as the school server lists it; an empty Name marks a slot without one.
struct PCEntry {
    QString MacAddress;
    QString Name;
    QString MacAddressCopy;
    QString User;
    quint8 State = 0;
};

struct PCListParse {
    // Slot i holds the record of line i.
    std::vector<PCEntry> entries;
    // Records parsed, or -1 when the reply holds no "#".
    int count = 0;
    bool anyCanPowerOn = false;
    // A line that could not be read ended the parse; the records before it stay.
    bool stoppedAtBadLine = false;
    // Why records were left out (fields that fail their check, lines past
    // the cap), for debug mode. Never holds the server's own text.
    QStringList skipped;
};

// Lines read from one reply; the rest are not looked at. A school lists a few
// hundred workstations; a reply of millions of line feeds must not make
// millions of slots.
inline constexpr qsizetype kMaxPCListLines = 10000;

// Reads a reply of the workstation list page: lines split at line feeds (a
// carriage return stays in its line), "#" ends the list, lines of five
// characters or fewer are passed over, the rest are MAC,name,user,state.
// A record is skipped when its MAC holds more than hex digits and ":-.", its
// name more than letters, digits and "-_.", or its user anything unprintable,
// so no direction override or escape sequence reaches a window, a log or a
// command line.
PCListParse ParsePCList(const QString &reply);

// "pc01 (staat aan, niemand aangemeld)"; replaces a "geen" user by "niemand"
// in the record when the workstation is on.
QString PCDisplayLine(PCEntry &entry);
