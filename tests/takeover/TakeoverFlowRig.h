/*
 * Runs the real TakeoverFlow against fakes that record what it asks of them and answer from fields
 * a test sets. Rig wires them together: a test picks a workstation, presses the button with
 * cmdVerbinden_Click() and reads back counters, arguments and boxes. The client's life after its
 * start is played by hand, because the starter keeps the flow's end handler and calling it tells
 * the flow how the client ended. How long a client ran is set by advancing the fake timers before
 * that call.
 */
#pragma once

// The takeover with the wake-up dialog, the tunnels, the connection table,
// the client start and the keyring faked; a test may hand in a real keyring.

#include "common/FakeLoginKeyring.h"
#include "common/FakeTimers.h"
#include "common/FlowRig.h"
#include "platform/ProgramStarter.h"
#include "settings/IniFile.h"
#include "takeover/CertificatePins.h"
#include "takeover/ClientOutcome.h"
#include "takeover/ClientSession.h"
#include "takeover/TakeoverFlow.h"
#include "takeover/TakeoverView.h"
#include "takeover/WakeUpDialog.h"
#include "tunnel/RdpCertificateProbe.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

class FakeWakeUp final : public WakeUpDialog {
public:
    Result<QString> Start(const WorkstationToWake &workstation) override
    {
        ++starts;
        seenPoweredOff = workstation.poweredOff;
        seenMac = workstation.mac;
        seenName = workstation.name;
        // Runs inside the takeover, after the inputs are recorded and before an outcome is
        // returned, so a hook can look at the flow halfway or press the button again.
        if (during)
            during();
        switch (outcome) {
        case Closed::Finished:
            return ip;
        case Closed::Timeout:
            // The limit in seconds depends on the state: 600 leads to the text with 10 minutes,
            // 180 to the one with 3.
            return Problem { ProblemKind::Unreachable,
                timeoutText(workstation.poweredOff ? 600 : 180) };
        case Closed::Cancelled:
            return Problem { ProblemKind::Cancelled, cancelledText() };
        case Closed::Error:
            return Problem { ProblemKind::Failed, errorMessage };
        case Closed::Open:
            // A dialog still open has no result, so it leaves the switch and counts as a cancel
            // with an empty text, for which no box is expected.
            break;
        }
        return Problem { ProblemKind::Cancelled, {} };
    }

    int starts = 0;
    bool seenPoweredOff = false;
    QString seenMac, seenName;
    Closed outcome = Closed::Finished;
    // Returned on Finished; set to empty it plays a dialog that finished without an address.
    QString ip = QStringLiteral("127.0.0.2");
    QString errorMessage;
    std::function<void()> during;
};

class FakeTakeoverView final : public TakeoverView {
public:
    QString selectedLine() override { return line; }
    void showBusy(const QString &text) override
    {
        busyText = text;
        busy = true;
        ++busyShows;
    }
    void hideBusy() override { busy = false; }
    void focusTakeOver() override { ++focus; }
    void placeWakeUpDialog() override { ++placed; }
    std::optional<WorkstationLogin> askWorkstationLogin(const LoginQuestion &q) override
    {
        askedWith = q.lastUser;
        question = q;
        ++loginAsked;
        return login;
    }
    bool loginToBeAsked() override { return shift; }
    bool askTrustNewCertificate(const QString &text) override
    {
        trustQuestions.append(text);
        return trustAnswer;
    }
    void showLineNotice(const QString &text) override { lineNotices.append(text); }
    ClientScreen clientScreen() override { return screen; }

    QString line;
    // Keeps its last text after hideBusy(), which clears only the flag, so a test can read it when
    // the takeover is over.
    QString busyText;
    bool busy = false;
    int busyShows = 0;
    int focus = 0;
    int placed = 0;
    int loginAsked = 0;
    QString askedWith;
    LoginQuestion question;
    bool shift = false;
    // Without a value the user cancelled the question. The answer stays set, so a question that is
    // asked again gets the same one.
    std::optional<WorkstationLogin> login
        = WorkstationLogin { QStringLiteral("juf.anna"), MaskedSecret(QStringLiteral("Geh3im!")) };
    QStringList trustQuestions;
    bool trustAnswer = false;
    // Every notice shown, an empty one for each taken away.
    QStringList lineNotices;
    ClientScreen screen;
};

// The certificate the workstation shows through the tunnel.
class FakeCertificateProbe final : public RdpCertificateProbe {
public:
    RdpCertificate Read(quint16 localPort, int limitMs) override
    {
        ports.push_back(localPort);
        EXPECT_GT(limitMs, 0);
        // Queued answers go first and are used up; after them `certificate` is returned for every
        // further read.
        if (!answers.empty()) {
            // A copy, because erase() destroys the element it was read from.
            const RdpCertificate next = answers.front();
            answers.erase(answers.begin());
            return next;
        }
        return certificate;
    }
    bool answersAtOnce() const override { return true; }

    RdpCertificate certificate { RdpCertificate::Status::Read, print('a'), {} };
    // Answers before `certificate`, one per read.
    std::vector<RdpCertificate> answers;
    std::vector<quint16> ports;

    // Builds text in the form of a SHA-256 fingerprint: 32 pairs joined by colons, so 'a' gives
    // aa:aa:...:aa of 95 characters.
    static QString print(char digit)
    {
        QStringList bytes;
        for (int i = 0; i < 32; ++i)
            bytes.append(QString(2, QLatin1Char(digit)));
        return bytes.join(QLatin1Char(':'));
    }
};

class FakeStarter final : public ProgramStarter {
public:
    QString findProgram(const QString &name) override
    {
        asked = name;
        return installed ? QStringLiteral("/usr/bin/") + name : QString();
    }
    Done start(const QString &prog, const QStringList &arguments, const QByteArray &in,
        ExitHandler exit) override
    {
        // Counted and recorded also when `failure` is set, so `starts` is the number of attempts,
        // not of clients that ran.
        ++starts;
        program = prog;
        args = arguments;
        input = in;
        onExit = std::move(exit);
        if (!failure.isEmpty())
            return Problem { ProblemKind::Failed, failure };
        return {};
    }
    Done startReadingErrors(const QString &prog, const QStringList &arguments, const QByteArray &in,
        EndHandler end) override
    {
        // Called only for a start that will succeed, so a client that fails to start never seems
        // to use the tunnel.
        if (onStart && failure.isEmpty())
            onStart();
        onEnd = std::move(end);
        return start(prog, arguments, in, nullptr);
    }

    bool installed = true;
    QString failure;
    QString asked;
    int starts = 0;
    QString program;
    QStringList args;
    QByteArray input;
    ExitHandler onExit;
    EndHandler onEnd;
    std::function<void()> onStart;
};

struct Rig : FlowRig {
    FakeTakeoverView view;
    FakeWakeUp wake;
    FakeStarter starter;
    FakeCertificateProbe probe;
    FakeLoginKeyring keyring;
    // Handed to the flow when the flow is built, so it must stay declared above `flow`: members
    // are initialised in order of declaration.
    LoginKeyring *keyringInUse = &keyring;
    std::vector<PCEntry> entries;
    FakeTimers timers { waiter };
    // Declared last, as it uses the members above and must be destroyed before them. The lambdas
    // return references to the rig's own list and probe, so a test may still replace `entries`
    // after construction.
    TakeoverFlow flow { { state, session, ports, tunnels, waiter, diagnostics, messages, boxes,
        view, wake, starter, [this]() -> const std::vector<PCEntry> & { return entries; },
        QStringLiteral("/opt/kovra"), [this]() -> RdpCertificateProbe & { return probe; },
        keyringInUse, &timers } };

    explicit Rig(LoginKeyring *realKeyring = nullptr)
        : keyringInUse(realKeyring ? realKeyring : &keyring)
    {
        // Each client connects through the RDP tunnel once.
        starter.onStart = [this] {
            // rdp() is null as long as no tunnel has been made.
            if (rdp())
                ++rdp()->carried;
        };
        // The tunnel listens at its first attempt; tests set 99 to let all ten attempts fail.
        listenAtAttempt = 1;
        session.profilePath = dir.file(QStringLiteral("School.ini"));
        session.server = QStringLiteral("ssh.school.nl");
        session.sshPort = 22;
        session.password.set(QStringLiteral("tunnelgeheim"));
        // The last number is the state: 1 is off but can be woken, 2 is on, 0 is off and cannot be
        // woken.
        entries = {
            { QStringLiteral("00:11:22:33:44:01"), QStringLiteral("pc-uit"), {},
                QStringLiteral("geen"), 1 },
            { QStringLiteral("00:11:22:33:44:02"), QStringLiteral("pc-aan"), {},
                QStringLiteral("jan"), 2 },
            { QStringLiteral("00:11:22:33:44:03"), QStringLiteral("pc-dood"), {},
                QStringLiteral("geen"), 0 },
        };
    }

    // Only the RDP tunnel is made here.
    FakeTunnel *rdp() const { return made.empty() ? nullptr : made.back(); }
    void choose(const QString &name)
    {
        // The text says "on" for any name, also pc-uit. The flow takes the name before the blank
        // and finds the state in `entries`.
        view.line = name + QStringLiteral(" (staat aan, niemand aangemeld)");
    }
    QString lastPC() const
    {
        return ReadIniValue(session.profilePath, QStringLiteral("User"), QStringLiteral("LastPC"));
    }
    QByteArray pins() const { return readBytes(PinStorePath(state.DataDir)); }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const ShownBox &box : boxes.shown)
            texts.append(box.text);
        return texts;
    }
};

// The keyring entry of juf.anna's login on pc-aan at the rig's location and school.
inline QString rememberedKey()
{
    // Location, server, workstation and user, in that order; the location School comes from the
    // profile's file name, School.ini.
    return QStringLiteral("School/ssh.school.nl/pc-aan/juf.anna");
}

// A takeover of pc-aan by juf.anna, the client then ending as given after ranMs.
inline void takeOverAndEnd(Rig &rig, const ProgramStarter::Ending &ending, qint64 ranMs = 0)
{
    // The user name is part of the key a login is remembered under, so it must be in the profile
    // before the click.
    WriteIniValue(rig.session.profilePath, QStringLiteral("User"), QStringLiteral("RDPUser"),
        QStringLiteral("juf.anna"));
    rig.choose(QStringLiteral("pc-aan"));
    // Emptied first, so the check after the click proves that this click started a client. A
    // failing ASSERT leaves only this helper; the calling test goes on.
    rig.starter.onEnd = nullptr;
    rig.flow.cmdVerbinden_Click();
    ASSERT_TRUE(rig.starter.onEnd);
    rig.timers.advanceBy(ranMs);
    rig.starter.onEnd(ending);
}

// As the client reports a wrong password: the certificate check, then the closed connection.
inline QStringList refusedLines()
{
    return {
        QStringLiteral("[22:55:10:300] [11672:11682] [WARN][com.freerdp.crypto] - CN = pc-aan"),
        QStringLiteral("[22:55:10:806] [11672:11682] [ERROR][com.freerdp.core] - "
                       "transport_read_layer:freerdp_set_last_error_ex "
                       "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]"),
    };
}
