#pragma once

#include <QString>

#include <vector>

// One workstation as the school server lists it; an empty Name marks a slot without one.
struct PCEntry
{
    QString MacAddress;
    QString Name;
    QString MacAddressCopy;
    QString User;
    quint8 State = 0;
};

struct PCListParse
{
    // Slot i holds the record of line i.
    std::vector<PCEntry> entries;
    // Records parsed, or -1 when the reply holds no "#".
    int count = 0;
    bool anyCanPowerOn = false;
    // A line that could not be read ended the parse; the records before it stay.
    bool stoppedAtBadLine = false;
};

// Reads a reply of the workstation list page: lines split at line feeds (a
// carriage return stays in its line), "#" ends the list, lines of five
// characters or fewer are passed over, the rest are MAC,name,user,state.
PCListParse ParsePCList(const QString &reply);

// "pc01 (staat aan, niemand aangemeld)"; replaces a "geen" user by "niemand"
// in the record when the workstation is on.
QString PCDisplayLine(PCEntry &entry);
