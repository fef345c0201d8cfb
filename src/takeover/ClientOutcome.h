#pragma once

#include <QString>
#include <QStringList>

// Why the remote desktop client ended, read from its exit code and the
// FreeRDP error names (ERRCONNECT_*, ERRINFO_*) on its standard error. The
// lines themselves are never shown: only the Dutch text of the outcome.
//
//   const ClientOutcome outcome = ClassifyClientOutcome(code, crashed, lines);
//   if (outcome.kind != ClientOutcome::Kind::Ended)
//       warn(ClientOutcomeText(outcome, debugmode));
struct ClientOutcome {
    enum class Kind {
        Ended, // the session's own end (closed, logged off): nothing to say
        LoginRefused,
        AccountBlocked, // locked, disabled, expired or a password that must change
        Certificate,
        NotReachable,
        NlaNotOffered,
        Other,
    };
    Kind kind = Kind::Ended;
    int exitCode = 0;
    // The client's own name of the error that decided ("ERRCONNECT_LOGON_FAILURE"),
    // empty when the exit code alone decided.
    QString reason;
    // An established session broke off under the client (the line, the
    // tunnel): a new client may get it back; nobody chose to end it.
    bool sessionLost = false;
};

// workstationAnswered: the workstation was seen to answer with its certificate
// before the client started (the takeover reads it itself), whether or not the
// client printed its own certificate check.
ClientOutcome ClassifyClientOutcome(
    int exitCode, bool crashed, const QStringList &errorLines, bool workstationAnswered = false);

// What happened and what to do, in Dutch; in debug mode the code follows.
QString ClientOutcomeText(const ClientOutcome &outcome, bool debug = false);

// Whether the client's end shows that the workstation took the login: the
// session ended by itself (closed, logged off). With NLA the password is
// checked before any session, so a session that ran had a good one; every
// failure, a client ended by a signal included, shows nothing of the kind.
bool LoginAccepted(const ClientOutcome &outcome, bool crashed);
