#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The workstations' certificates as we pinned them, one line each,
//     <school>/<workstation name> sha256 <ab:cd:..:ef>
// keyed by the school (its SSH server as SchoolName gives it) and the
// workstation's name in lower case, never by the local port of the RDP tunnel,
// which changes from one takeover to the next: two schools with a "pc01" are
// two workstations. A line of an older store names the workstation alone; it
// counts for whichever school meets that workstation first and is then
// rewritten with that school.

struct PinCheck {
    enum class Verdict {
        FirstUse, // no line names the workstation, and every line could be read
        Same, // a line holds this very fingerprint
        Changed, // the workstation is known with another certificate
        Damaged, // no readable line for it, but some line cannot be read: it may have been its
    };
    Verdict verdict = Verdict::FirstUse;
    QString recorded; // Changed: the pinned fingerprint; empty when that line is unreadable
    // The verdict came from a line without a school: the store is to be rewritten.
    bool unkeyed = false;
};

// Judges fingerprint for name from the store's own text. A line that names
// the workstation but cannot be read counts as a changed certificate, and a
// line that cannot be read at all keeps every unknown name from a first use.
PinCheck CheckPin(const QByteArray &store, const QString &school, const QString &name,
    const QString &fingerprint);

// The store with the school's workstation pinned to fingerprint: its own
// lines and an older line of the name alone replaced, every other line (also
// one that cannot be read) kept as it was.
QByteArray StoreWithPin(const QByteArray &store, const QString &school, const QString &name,
    const QString &fingerprint);

// The store's path in the data folder.
QString PinStorePath(const QString &dataDir);
// Its bytes; empty when there is no store yet. A store that cannot be read (or
// is larger than a store can be) is Damaged, with the words for the user.
Result<QByteArray> ReadPinStore(const QString &path);
// Writes the whole store, renamed into place, readable by its owner only.
Done WritePinStore(const QString &path, const QByteArray &bytes);

QString PinStoreUnreadableText(const QString &path);
QString PinNotRecordedText(const QString &path);
