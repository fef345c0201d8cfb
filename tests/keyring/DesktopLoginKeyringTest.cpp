// The desktop keyring for real: gnome-keyring-daemon's Secret Service on a
// private session bus with an unlocked test keyring, or a bus without any
// Secret Service (keyring_test.sh makes either). The takeover runs with its
// other services faked; only the keyring is real.

#include "core/DesktopLoginKeyring.h"

#include "core/EventLoopWaiter.h"
#include "settings/LocationBox.h"
#include "settings/ProfileEditor.h"
#include "settings/RandomSource.h"
#include "takeover/TakeoverFlowRig.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <csignal>
#include <sys/types.h>

namespace {

// The value of the "server" attribute that every helper below searches, clears and stores by. The
// checks see the logins only as long as DesktopLoginKeyring files them under this same text.
const QString kService = QStringLiteral("Kovra Afstandsbediening");

// Runs one secret-tool command to its end, or for at most 20 seconds. A timeout is recorded with
// ADD_FAILURE, which does not return, so the caller still gets whatever output there was. The exit
// code is not looked at: callers judge by the text.
QString secretTool(const QStringList &arguments)
{
    QProcess tool;
    // The arguments go as a list without a shell, so keys with slashes and a service name with a
    // space arrive unchanged.
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForFinished(20000))
        ADD_FAILURE() << "secret-tool did not answer";
    // The attributes of a search come on standard error.
    return QString::fromUtf8(tool.readAllStandardOutput())
        + QString::fromUtf8(tool.readAllStandardError());
}

// The keys our service holds in the keyring, as another client of it lists
// them (secret-tool), sorted, with their secrets when asked; one a line.
std::string keyringEntries(bool withSecrets = false)
{
    // Secrets are fetched by a separate lookup for each key, because secretTool puts all standard
    // output before all standard error: the secrets and attributes of one search can no longer be
    // paired. A location's list is also a secret of several lines, which splitting by line would
    // break up.
    QStringList entries;
    const QString found = secretTool(
        { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), kService });
    for (const QString &line : found.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("attribute.user = ")))
            continue;
        // "attribute.user = " is 17 characters long, so what is left is the bare key, such as
        // "school/ssh.school.nl/pc-aan/juf.anna".
        const QString key = line.mid(17);
        entries.append(withSecrets ? key + QStringLiteral(" = ")
                    + secretTool({ QStringLiteral("lookup"), QStringLiteral("server"), kService,
                        QStringLiteral("user"), key })
                                   : key);
    }
    // The service promises no order, so the entries are sorted by character code: capitals come
    // before small letters, and "school", then "school/...", then "schoolplein", since '/' sorts
    // before 'p'. Expected lists must be written in this order.
    entries.sort();
    return entries.join(QStringLiteral("\n---\n")).toStdString();
}

// Joins expected entries just as keyringEntries joins the found ones, but does not sort them. The
// dashes keep entries apart, because a location's list has line breaks of its own.
std::string listed(const QStringList &entries)
{
    return entries.join(QStringLiteral("\n---\n")).toStdString();
}

// Removes every entry of the service. The result of the command is ignored; listing the keyring
// afterwards is what proves it empty. Called from SetUp, a failure here keeps the test body from
// running.
void clearKeyring()
{
    QProcess::execute(QStringLiteral("secret-tool"),
        { QStringLiteral("clear"), QStringLiteral("server"), kService });
    ASSERT_EQ(keyringEntries(), std::string());
}

// A login at the school every test location here reaches.
LoginKey key(const char *location, const char *workstation, const char *user)
{
    // The four parts make up the entry's name in this order, joined by slashes: location, school,
    // workstation, user. Thus key("school", "pc-aan", "juf.anna") is found as
    // "school/ssh.school.nl/pc-aan/juf.anna".
    return { QString::fromUtf8(location), QStringLiteral("ssh.school.nl"),
        QString::fromUtf8(workstation), QString::fromUtf8(user) };
}

// Gives each test an empty keyring and an object to reach it. The entries live in the daemon and
// not in this object, so without the clearing in SetUp one test would find the logins of another.
class KeyringPresent : public ::testing::Test {
protected:
    void SetUp() override { clearKeyring(); }

    // Declared before the keyring, which is built with it; members are constructed in this order
    // and destroyed in reverse.
    EventLoopWaiter waiter;
    DesktopLoginKeyring keyring { waiter };
};

// How a call ended, as the checks below compare it.
enum class Status { Done, NotFound, Unavailable };

// Only a problem of kind Missing counts as NotFound. Every other problem becomes Unavailable, so a
// test that must tell a silent keyring from an absent one also compares the problem's text.
template <typename T> Status statusOf(const Result<T> &result)
{
    if (result)
        return Status::Done;
    return result.failedWith(ProblemKind::Missing) ? Status::NotFound : Status::Unavailable;
}

} // namespace

TEST_F(KeyringPresent, LoginsAreKeptPerLocationWorkstationAndUserAndForgottenByLocation)
{
    EXPECT_EQ(statusOf(keyring.store(
                  key("school", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("a1")))),
        Status::Done);
    EXPECT_EQ(statusOf(keyring.store(
                  key("school", "pc-uit", "juf.anna"), MaskedSecret(QStringLiteral("b2")))),
        Status::Done);
    // A user name with a slash in it, to show that the separator inside a name does no harm.
    EXPECT_EQ(statusOf(keyring.store(
                  key("school", "pc-aan", "meester/b"), MaskedSecret(QStringLiteral("c3")))),
        Status::Done);
    // "schoolplein" begins with "school", so forgetting by a bare prefix would take this login
    // along; the check after forgetLocation would show it.
    EXPECT_EQ(statusOf(keyring.store(
                  key("schoolplein", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("d4")))),
        Status::Done);
    // Stored again: replaced, listed once.
    EXPECT_EQ(statusOf(keyring.store(
                  key("school", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("a5")))),
        Status::Done);

    // Beside its logins each location has a list entry, named after the location alone, with one
    // key a line in the order they were first stored. That order is not sorted: pc-uit stands
    // before meester/b here. Storing juf.anna again changes a1 to a5 but adds no second line.
    EXPECT_EQ(keyringEntries(true),
        listed({ QStringLiteral(
                     "school = "
                     "school/ssh.school.nl/pc-aan/juf.anna\nschool/ssh.school.nl/pc-uit/juf.anna\n"
                     "school/ssh.school.nl/pc-aan/meester/b"),
            QStringLiteral("school/ssh.school.nl/pc-aan/juf.anna = a5"),
            QStringLiteral("school/ssh.school.nl/pc-aan/meester/b = c3"),
            QStringLiteral("school/ssh.school.nl/pc-uit/juf.anna = b2"),
            QStringLiteral("schoolplein = schoolplein/ssh.school.nl/pc-aan/juf.anna"),
            QStringLiteral("schoolplein/ssh.school.nl/pc-aan/juf.anna = d4") }));

    const auto found = keyring.read(key("school", "pc-aan", "juf.anna"));
    EXPECT_EQ(statusOf(found), Status::Done);
    EXPECT_EQ(found.value().reveal(), QStringLiteral("a5"));
    // "meester" is only the first part of the stored "meester/b"; a key must match whole. An empty
    // user and an unknown location likewise give NotFound and not Unavailable.
    EXPECT_EQ(statusOf(keyring.read(key("school", "pc-aan", "meester"))), Status::NotFound);
    EXPECT_EQ(statusOf(keyring.read(key("school", "pc-aan", ""))), Status::NotFound);
    EXPECT_EQ(statusOf(keyring.read(key("elders", "pc-aan", "juf.anna"))), Status::NotFound);

    EXPECT_EQ(statusOf(keyring.forget(key("school", "pc-uit", "juf.anna"))), Status::Done);
    // Forgetting what is already gone is a success, so callers need not check first.
    EXPECT_EQ(statusOf(keyring.forget(key("school", "pc-uit", "juf.anna"))), Status::Done);
    EXPECT_EQ(statusOf(keyring.read(key("school", "pc-uit", "juf.anna"))), Status::NotFound);

    // Takes the two logins still listed and the list itself. The second expectation below shows
    // that an unknown location is no error either.
    EXPECT_EQ(statusOf(keyring.forgetLocation(QStringLiteral("school"))), Status::Done);
    EXPECT_EQ(keyringEntries(),
        listed({ QStringLiteral("schoolplein"),
            QStringLiteral("schoolplein/ssh.school.nl/pc-aan/juf.anna") }));
    EXPECT_EQ(statusOf(keyring.forgetLocation(QStringLiteral("nergens"))), Status::Done);
}

TEST_F(KeyringPresent, AListChangedByHandReachesNoOtherLocation)
{
    ASSERT_EQ(statusOf(keyring.store(
                  key("elders", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("e")))),
        Status::Done);
    // Someone wrote the school's list with another location's key and junk.
    DesktopLoginKeyring raw { waiter };
    // Makes the genuine login and list first, so that the location has something of its own to
    // lose when it is forgotten.
    ASSERT_EQ(
        statusOf(raw.store(key("school", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("s")))),
        Status::Done);
    QProcess tool;
    // The type and xdg:schema attributes are given so that the entry looks like one that
    // QtKeychain wrote, and takes the place of the real list.
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("store"), QStringLiteral("--label=lijst"), QStringLiteral("server"),
            kService, QStringLiteral("user"), QStringLiteral("school"), QStringLiteral("type"),
            QStringLiteral("plaintext"), QStringLiteral("xdg:schema"),
            QStringLiteral("org.qt.keychain") });
    // Two valid keys, one of them for "elders", and a line starting with a control character. The
    // escape \x01 ends before the 'r', which is no hexadecimal digit.
    tool.write(
        "school/ssh.school.nl/pc-aan/juf.anna\nelders/ssh.school.nl/pc-aan/juf.anna\n\x01rommel");
    // secret-tool reads the secret until its input ends; without closing the channel it would wait
    // for more and the next line would time out.
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(20000));

    // The school's own login and list must go, while the login of "elders" stays although the
    // school's list names it.
    EXPECT_EQ(statusOf(keyring.forgetLocation(QStringLiteral("school"))), Status::Done);
    EXPECT_EQ(keyringEntries(),
        listed(
            { QStringLiteral("elders"), QStringLiteral("elders/ssh.school.nl/pc-aan/juf.anna") }));
}

TEST_F(KeyringPresent, TakeoverRemembersAfterSuccessAsksNoMoreAndForgetsARefusedLogin)
{
    // A session that held, then ended by the user.
    const qint64 held = 2 * ClientSession::kLoginAnsweredMs;
    {
        // Each Rig is a fresh program around the same keyring, so only what went into the keyring
        // passes from one block to the next.
        Rig rig(&keyring);
        rig.view.login->remember = true;
        takeOverAndEnd(rig, { 0, false, {} }, held);
        EXPECT_EQ(rig.view.loginAsked, 1);
        EXPECT_TRUE(rig.view.question.canRemember);
        EXPECT_EQ(keyringEntries(true),
            listed({ QStringLiteral("School = School/ssh.school.nl/pc-aan/juf.anna"),
                QStringLiteral("School/ssh.school.nl/pc-aan/juf.anna = Geh3im!") }));
    }
    {
        // Another run of the program: no question, the password on the client's input.
        Rig rig(&keyring);
        // The view would now answer with another password, N1. The client's input therefore tells
        // whether the password came from the keyring or from a question.
        rig.view.login = WorkstationLogin { QStringLiteral("juf.anna"),
            MaskedSecret(QStringLiteral("N1")), true };
        // The user is part of the key, so the profile must name one before a login can be looked
        // up without asking.
        WriteIniValue(rig.session.profilePath, QStringLiteral("User"), QStringLiteral("RDPUser"),
            QStringLiteral("juf.anna"));
        // The steps are done one by one here, because the checks fall between the start of the
        // client and its end.
        rig.choose(QStringLiteral("pc-aan"));
        rig.flow.cmdVerbinden_Click();
        EXPECT_EQ(rig.view.loginAsked, 0);
        EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
        // Refused: forgotten, and asked at once with the box ticked.
        rig.timers.advanceBy(900);
        // The client ends after 900 ms with the lines of a refusal. The flow must drop the stored
        // login, ask, and start the client again within this one call, as the checks that follow
        // directly rely on.
        rig.starter.onEnd({ 147, false, refusedLines() });
        EXPECT_EQ(rig.view.loginAsked, 1);
        EXPECT_TRUE(rig.view.question.remember);
        EXPECT_EQ(rig.starter.input, QByteArray("N1\n"));
        EXPECT_EQ(keyringEntries(), std::string());
        // N1 is stored only once this second session has lasted and ended; just before, the
        // keyring was still empty.
        rig.timers.advanceBy(held);
        rig.starter.onEnd({ 0, false, {} });
        EXPECT_EQ(keyringEntries(true),
            listed({ QStringLiteral("School = School/ssh.school.nl/pc-aan/juf.anna"),
                QStringLiteral("School/ssh.school.nl/pc-aan/juf.anna = N1") }));

        // Shift, then unticked: forgotten.
        rig.view.shift = true;
        rig.view.login = WorkstationLogin { QStringLiteral("juf.anna"),
            MaskedSecret(QStringLiteral("N1")), false };
        takeOverAndEnd(rig, { 0, false, {} }, held);
        EXPECT_TRUE(rig.view.question.remember);
        EXPECT_EQ(keyringEntries(), std::string());
    }
}

TEST_F(KeyringPresent, NothingIsStoredWhenUntickedOrWhenTheLoginFails)
{
    // One way for a takeover to end without anything being kept.
    struct Row {
        bool ticked;
        ProgramStarter::Ending ending;
    };
    // The first row ends well but is unticked. The other three are ticked and fail: refused with
    // its lines, ended with the second field set although the exit code is 0, and exit code 147
    // without any lines.
    for (const Row &row :
        { Row { false, { 0, false, {} } }, Row { true, { 147, false, refusedLines() } },
            Row { true, { 0, true, {} } }, Row { true, { 147, false, {} } } }) {
        Rig rig(&keyring);
        rig.view.login->remember = row.ticked;
        takeOverAndEnd(rig, row.ending);
        // The login was really used in each row, so an empty keyring is not just the result of a
        // client that never started.
        EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
        EXPECT_EQ(keyringEntries(), std::string()) << row.ending.exitCode;
    }
}

namespace {

// Gives 0 for every range, so the editor behaves the same on each run.
class NoRandom final : public RandomSource {
public:
    int below(int) override { return 0; }
};

// Remembers its text and ignores relisting, which is enough for an editor without a main window.
class PlainLocationBox final : public LocationBox {
public:
    QString text() const override { return m_text; }
    void setText(const QString &text) override { m_text = text; }
    void relist(const QString &) override { }
    QString m_text;
};

} // namespace

TEST_F(KeyringPresent, DeletingALocationInTheEditorForgetsItsLogins)
{
    ASSERT_EQ(statusOf(keyring.store(
                  key("School", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("a")))),
        Status::Done);
    ASSERT_EQ(statusOf(keyring.store(
                  key("School", "pc-uit", "meester.b"), MaskedSecret(QStringLiteral("b")))),
        Status::Done);
    ASSERT_EQ(statusOf(keyring.store(
                  key("elders", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("c")))),
        Status::Done);
    // Another location whose name differs only in case is another location.
    ASSERT_EQ(statusOf(keyring.store(
                  key("school", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("d")))),
        Status::Done);

    // The profiles and settings point into a temporary directory, and School.ini is a real file
    // there, so the deletion can be checked on disk as well as in the keyring.
    TestDir dir;
    AppState state;
    state.ProfilesDir = dir.path();
    state.SettingsFile = dir.file(QStringLiteral("settings.ini"));
    writeBytes(dir.file(QStringLiteral("School.ini")), "[Servers]\r\nS1=ssh.school.nl\r\n");
    FakeMessageBoxes boxes;
    NoRandom random;
    PlainLocationBox mainBox;
    // The lambda names School as the only location whatever it is asked. The keyring comes last;
    // through it the editor reaches the logins stored above.
    ProfileEditor editor({ state, boxes, random, mainBox,
        [](const QString &) { return QStringList { QStringLiteral("School") }; }, &keyring });
    editor.Form_Load();
    editor.setLocation(QStringLiteral("School"));
    // The answer must be ready before the click, which asks for confirmation while it runs.
    boxes.answers = { MessageAnswer::Yes };
    editor.cmdVerwijderen_Click();

    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("School.ini"))));
    // Only one box: forgetting the logins brings no message of its own.
    EXPECT_EQ(boxes.shown.size(), 1u);
    // Both logins of "School" and its list are gone; "school" in small letters keeps its own.
    EXPECT_EQ(keyringEntries(),
        listed({ QStringLiteral("elders"), QStringLiteral("elders/ssh.school.nl/pc-aan/juf.anna"),
            QStringLiteral("school"), QStringLiteral("school/ssh.school.nl/pc-aan/juf.anna") }));
}

namespace {

// An entry as an earlier version wrote it, straight into the keyring.
void storeRaw(const QString &entry, const QByteArray &text)
{
    // The attributes must match what the keyring looks for, or the entry would not be found; only
    // the label differs. The text is written without a line break at the end, which would
    // otherwise become part of the secret.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("store"), QStringLiteral("--label=oud"), QStringLiteral("server"),
            kService, QStringLiteral("user"), entry, QStringLiteral("type"),
            QStringLiteral("plaintext"), QStringLiteral("xdg:schema"),
            QStringLiteral("org.qt.keychain") });
    tool.write(text);
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(20000));
}

} // namespace

// A login an earlier version kept without its school ("school/pc-aan/juf.anna"
// under the location in lower case) is read once by the first school that
// asks, then kept under the new name; the older entry and its list go.
TEST_F(KeyringPresent, AnOlderLoginWithoutItsSchoolMovesToTheFirstSchoolThatReadsIt)
{
    // The older form needs two entries: the list under the location's name and the login it names.
    storeRaw(QStringLiteral("school"), "school/pc-aan/juf.anna");
    storeRaw(QStringLiteral("school/pc-aan/juf.anna"), "Oud1");
    // The key asks for "School" with a capital, while the older entries are in lower case, so this
    // read must fall back on the older name.
    const auto found = keyring.read(key("School", "pc-aan", "juf.anna"));
    EXPECT_EQ(statusOf(found), Status::Done);
    EXPECT_EQ(found.value().reveal(), QStringLiteral("Oud1"));
    EXPECT_EQ(keyringEntries(true),
        listed({ QStringLiteral("School = School/ssh.school.nl/pc-aan/juf.anna"),
            QStringLiteral("School/ssh.school.nl/pc-aan/juf.anna = Oud1") }));
    // Another school meets no login: it was the first school's.
    LoginKey elsewhere = key("School", "pc-aan", "juf.anna");
    // Only the school differs. NotFound shows that the older entry was moved and not copied, or
    // this school would have found it too.
    elsewhere.school = QStringLiteral("[andere.nl]:2022");
    EXPECT_EQ(statusOf(keyring.read(elsewhere)), Status::NotFound);

    // Forgetting a login forgets an older entry of it too.
    storeRaw(QStringLiteral("school"), "school/pc-aan/meester.b");
    storeRaw(QStringLiteral("school/pc-aan/meester.b"), "Oud2");
    EXPECT_EQ(statusOf(keyring.forget(key("School", "pc-aan", "meester.b"))), Status::Done);
    // An older entry left behind would be picked up by this read and moved, so NotFound proves
    // that it went as well.
    EXPECT_EQ(statusOf(keyring.read(key("School", "pc-aan", "meester.b"))), Status::NotFound);
}

TEST_F(KeyringPresent, ThePasswordIsInNoFileAndOnNoCommandLine)
{
    const QString password = QStringLiteral("Zoek-Mij-7391");
    Rig rig(&keyring);
    // Debug mode is on in both runs, so that whatever it writes is among the files searched below.
    rig.diagnostics.setDebugMode(true);
    rig.view.login = WorkstationLogin { QStringLiteral("juf.anna"), MaskedSecret(password), true };
    takeOverAndEnd(rig, { 0, false, {} }, 2 * ClientSession::kLoginAnsweredMs);
    // Without a stored login the search below would prove nothing, so this stops the test.
    ASSERT_EQ(keyringEntries(), listed({ QStringLiteral("School"), rememberedKey() }));
    Rig again(&keyring);
    again.diagnostics.setDebugMode(true);
    takeOverAndEnd(again, { 0, false, {} });
    // The second rig's view would have given its default password, so this one can only have come
    // from the keyring.
    ASSERT_EQ(again.starter.input, password.toUtf8() + '\n');

    // The keyring's own file is encrypted; nothing else of ours holds it.
    const QByteArray clear = password.toUtf8();
    for (const QString &root :
        { qEnvironmentVariable("KOVRA_TEST_KEYRING_HOME"), rig.dir.path(), again.dir.path() }) {
        // An unset variable gives an empty root, and the search would then look in the wrong place
        // and still pass.
        ASSERT_FALSE(root.isEmpty());
        // Hidden files are included, since programs keep their data in directories and files whose
        // names start with a dot.
        QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            EXPECT_FALSE(readBytes(file).contains(clear)) << file.toStdString();
        }
    }
    // The arguments the client was started with and the text of each message box shown, in both
    // runs.
    for (const Rig *r : { &rig, &again }) {
        for (const QString &arg : r->starter.args)
            EXPECT_FALSE(arg.contains(password));
        for (const ShownBox &box : r->boxes.shown)
            EXPECT_FALSE(box.text.contains(password));
    }
    // Every process has a directory here whose cmdline file holds its arguments, so this covers
    // other programs started along the way too, and not just the client.
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString cmdline = processes.next() + QStringLiteral("/cmdline");
        EXPECT_FALSE(readBytes(cmdline).contains(clear)) << cmdline.toStdString();
    }
}

TEST_F(KeyringPresent, AKeyringThatDoesNotAnswerIsGivenUpAfterItsLimit)
{
    const pid_t daemon = qEnvironmentVariable("KOVRA_TEST_KEYRING_PID").toInt();
    // An unset variable gives 0, and kill with 0 would stop this test's whole process group.
    ASSERT_GT(daemon, 0);
    DesktopLoginKeyring slow { waiter, 500 };
    // A stopped daemon keeps its name on the bus but answers nothing, so the call hangs. A daemon
    // that was ended would give the quick failure of an absent service.
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    const auto result = slow.read(key("school", "pc-aan", "juf.anna"));
    const qint64 tookMs = clock.elapsed();
    ::kill(daemon, SIGCONT);
    // Checked only after the daemon runs again, so no failed check can leave it stopped for the
    // tests that follow.
    EXPECT_EQ(statusOf(result), Status::Unavailable);
    EXPECT_EQ(result.problem().text, LoginKeyring::noAnswerText());
    // At least the limit of 500 ms shows that the read did wait; the upper bound is wide to allow
    // for a slow machine.
    EXPECT_GE(tookMs, 500);
    EXPECT_LT(tookMs, 5000);

    // Awake again: it answers as before.
    EXPECT_EQ(statusOf(keyring.store(
                  key("school", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("w")))),
        Status::Done);
    EXPECT_EQ(
        keyring.read(key("school", "pc-aan", "juf.anna")).value().reveal(), QStringLiteral("w"));
}

// Run first with the keyring open: a login to find later.
TEST(KeyringLocked, Prepare)
{
    // Not a KeyringPresent test, whose SetUp would clear the keyring: the login stored here must
    // stay for the locked test that follows.
    clearKeyring();
    EventLoopWaiter waiter;
    DesktopLoginKeyring keyring { waiter };
    ASSERT_EQ(statusOf(keyring.store(
                  key("school", "pc-aan", "juf.anna"), MaskedSecret(QStringLiteral("Geh3im!")))),
        Status::Done);
}

// The keyring is locked now and no one is there to open it: the takeover asks
// and goes on, and the box says why it cannot be ticked.
TEST(KeyringLocked, ALockedKeyringNobodyOpensDisablesTheBox)
{
    EventLoopWaiter waiter;
    DesktopLoginKeyring keyring { waiter };
    Rig rig(&keyring);
    // Remembering is asked for, so that the takeover has to cope with a wish it cannot carry out.
    rig.view.login->remember = true;
    takeOverAndEnd(rig, { 0, false, {} });
    EXPECT_EQ(rig.view.loginAsked, 1);
    EXPECT_FALSE(rig.view.question.canRemember);
    EXPECT_EQ(rig.view.question.cannotRememberWhy, LoginKeyring::lockedText());
    // The typed password still reaches the client; only remembering is lost.
    EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
}

TEST(KeyringAbsent, NoSecretServiceDisablesTheBoxAndTheTakeoverGoesOn)
{
    EventLoopWaiter waiter;
    DesktopLoginKeyring keyring { waiter };
    QElapsedTimer clock;
    clock.start();
    const auto read = keyring.read(key("school", "pc-aan", "juf.anna"));
    // Unavailable and not NotFound: without a service nothing can be said about whether the login
    // exists.
    EXPECT_EQ(statusOf(read), Status::Unavailable);
    EXPECT_EQ(read.problem().text, LoginKeyring::noKeyringText());
    // Known at once, not at the end of the wait.
    EXPECT_LT(clock.elapsed(), DesktopLoginKeyring::kLimitMs);

    Rig rig(&keyring);
    rig.view.login->remember = true;
    takeOverAndEnd(rig, { 0, false, {} });
    EXPECT_EQ(rig.view.loginAsked, 1);
    EXPECT_FALSE(rig.view.question.canRemember);
    // The reason beside the disabled box is the text that the direct read gave, and no message box
    // repeats it.
    EXPECT_EQ(rig.view.question.cannotRememberWhy, read.problem().text);
    EXPECT_EQ(rig.starter.input, QByteArray("Geh3im!\n"));
    EXPECT_TRUE(rig.boxes.shown.empty());
    // Nothing of it landed in a file as a fallback.
    const QString home = qEnvironmentVariable("KOVRA_TEST_KEYRING_HOME");
    ASSERT_FALSE(home.isEmpty());
    // Hidden files and subdirectories are searched too, as a fallback store would most likely be
    // there.
    QDirIterator files(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        EXPECT_FALSE(readBytes(file).contains("Geh3im!")) << file.toStdString();
    }
}
