#pragma once

#include <QString>
#include <optional>

// What the update service answers: lines of "key=value".
struct UpdateReply {
    QString versie; // the version offered
    QString melding; // the message for the dialog, one line
    QString link; // address of the update file
    QString sha256; // hex digest the downloaded file must have; empty when not given
};

// Our own update service; "UpdateHost" in section "General" names another one.
inline const QString kDefaultUpdateHost = QStringLiteral("https://update.kovra.nl");

// The beta suffix of this release, appended to the own version.
inline const QString strBeta = QString();

// "2.9" and the beta suffix: the text the offered version is compared with.
QString OwnVersionText();

// The address of the reply for an "UpdateHost" value: its https base address
// (ours when empty) followed by "/public/abupdate/ab_update". Empty when the
// value is not an https address without query, fragment or login.
QString UpdateCheckUrl(const QString &updateHost);

// Reads the reply body line by line. A later line with the same key wins;
// keys are exact and lower case; a value stops at its second "=". nullopt when
// a line names "versie", "melding" or "link" without any "=": the check ends.
std::optional<UpdateReply> ParseUpdateReply(const QString &body);

// The reply's status line (the first header line) ends in "OK".
bool StatusLineIsOk(const QString &headerLines);

// An address we fetch an update from: https, a host, no login, nothing that
// could change a command line or a message (no blanks, no control characters).
bool IsSafeUpdateLink(const QString &link);

// Whether the reply offers an update: a version and a safe link, and the
// version differs as plain text from own (a lower one is offered too).
bool OffersUpdate(const UpdateReply &reply, const QString &own);

// The message as it may reach the dialog: control characters dropped, at most
// a few hundred characters; empty when nothing is left.
QString CleanUpdateMessage(const QString &melding);
