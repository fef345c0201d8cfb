/*
 * Drives a ProfileEditor without a window, and checks what it leaves on disk, asks the user and
 * shows in its fields. Each test builds a fresh EditorRig, which hands the editor a temporary
 * folder and fakes for the message boxes, random source, main window's location box and login
 * keyring. The usual order is to prepare files and the main box's text, call Form_Load, set fields
 * as if typed, queue answers, and then click. Answers must be queued before the click, because the
 * question is asked inside it. The checks afterwards read raw bytes from the folder and what the
 * fakes recorded, so a wrong write, an extra question or a missing relist each show up.
 */
#include "settings/ProfileEditor.h"

#include "common/FakeLoginKeyring.h"
#include "common/TestSupport.h"
#include "location/SortedList.h"
#include "settings/IniFile.h"
#include "settings/LocationBox.h"
#include "settings/ProfileList.h"
#include "settings/RandomSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Maps each byte to the code point of the same value, so plain ASCII literals come through
// unchanged. Strings with characters outside ASCII are written with QStringLiteral instead.
QString text(const char *latin)
{
    return QString::fromLatin1(latin);
}

// The main window's location box: a text and the list it was given last.
class FakeLocationBox final : public LocationBox {
public:
    QString text() const override { return m_text; }
    void setText(const QString &text) override { m_text = text; }
    void relist(const QString &folder) override
    {
        // Lists through the same two calls as the editor's own list in EditorRig, so both show the
        // same names in the same order. The text stays untouched, which lets tests tell a relist
        // from a change of the chosen location.
        list = SortedComboLines(ProfileNames(folder));
        ++relists;
    }

    // Public so that a test can preset the main window's text directly, before the editor reads it
    // in Form_Load.
    QString m_text;
    QStringList list;
    int relists = 0;
};

// Gives 0 when the path can't be examined, so a missing file fails a comparison with 0600 instead
// of passing unnoticed.
mode_t modeOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
    // file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// The editor is declared last, so it is destroyed first, while the state and fakes it was handed
// still exist. Keep it below them when adding members.
struct EditorRig {
    TestDir dir;
    AppState state;
    FakeMessageBoxes boxes;
    FixedRandomSource random { 2 }; // shift 3 when every shift fits
    FakeLocationBox mainBox;
    FakeLoginKeyring keyring;
    std::unique_ptr<ProfileEditor> editor;

    EditorRig()
    {
        // Both paths lie in the same temporary folder, the settings file right beside the profiles
        // folder. From there "../settings" plus ".ini" leads to the settings file, which the tests
        // on names outside the folder depend on.
        state.ProfilesDir = dir.file(text("MyPlaces"));
        state.SettingsFile = dir.file(text("settings.ini"));
        // Just the folder is made. The settings file is left absent, so its mere existence later
        // proves that something wrote it.
        QDir().mkpath(state.ProfilesDir);
        editor = std::make_unique<ProfileEditor>(ProfileEditor::Services { state, boxes, random,
            mainBox, [](const QString &folder) { return SortedComboLines(ProfileNames(folder)); },
            &keyring });
    }

    QString profile(const char *fileName) const
    {
        return state.ProfilesDir + QLatin1Char('/') + text(fileName);
    }
    void writeProfile(const char *fileName, const char *bytes) const
    {
        writeBytes(profile(fileName), bytes);
    }
    // Hidden files are included so that a leftover temporary file with a leading dot would be seen
    // too.
    QStringList files() const
    {
        return QDir(state.ProfilesDir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // The location goes first because setLocation can load a profile over the other boxes or empty
    // them. Set in this order, the values given here are what stands at the end, even when the
    // location names an existing profile.
    void type(const char *location, const char *server, const char *password, const char *port,
        const char *tunnel)
    {
        editor->setLocation(text(location));
        editor->setServer(text(server));
        editor->setPassword(text(password));
        editor->setPort(text(port));
        editor->setTunnel(text(tunnel));
    }
};

// A complete stored profile whose password reads back as "abc". The [User] section is there to
// show what a save drops, as the editor's own output has no such section.
const char kSchool[] = "[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.school.example\r\n"
                       "[pws]\r\nP1=3def\r\n[User]\r\nLastPC=PC01\r\n";

} // namespace

TEST(ProfileEditor, SavesANewProfileByteForByteOwnerOnly)
{
    EditorRig rig;
    // Differs from the name being saved, so finding "School" in the main box afterwards proves
    // that the save put it there.
    rig.mainBox.m_text = text("Elders");
    rig.editor->Form_Load();
    rig.type("School", "ssh.school.example", "abc", "2222", "41000");

    EXPECT_EQ(rig.editor->cmdOpslaan_Click(), SaveOutcome::Saved);

    EXPECT_TRUE(rig.boxes.shown.empty()); // a new name is written without a question
    // Pins section order, key order and CRLF line ends. With the fixed shift of 3, "abc" becomes
    // "def" and the shift itself stands in front, giving "3def"; a random shift would make this
    // comparison impossible.
    EXPECT_EQ(readBytes(rig.profile("School.ini")),
        QByteArray("[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.school.example\r\n"
                   "[pws]\r\nP1=3def\r\n"));
    // The profile holds a password, so group and others get no access. The exact mode is checked
    // because a file made under a common umask would be 0644.
    EXPECT_EQ(modeOf(rig.profile("School.ini")), 0600u);
    EXPECT_EQ(rig.files(), QStringList { text("School.ini") }); // no temporary file left
    // The tunnel is shared by the locations: it goes to the settings file and is absent from the
    // profile bytes above.
    EXPECT_EQ(ReadIniValue(rig.state.SettingsFile, text("General"), text("Tunnel")), text("41000"));
    // The main window's box lists the new profile and shows it chosen.
    EXPECT_EQ(rig.mainBox.list, QStringList { text("School") });
    EXPECT_EQ(rig.mainBox.text(), text("School"));
    // The editor was loaded again: its text is the main window's again.
    EXPECT_EQ(rig.editor->fields().location, text("School"));
    EXPECT_EQ(rig.editor->fields().locations, QStringList { text("School") });
}

TEST(ProfileEditor, SavesEmptyPasswordAndEmptyTunnelAsEmptyValues)
{
    EditorRig rig;
    // An earlier tunnel value must be present, otherwise the test couldn't tell clearing it from
    // leaving it alone.
    writeBytes(rig.state.SettingsFile, "[General]\r\nTunnel=40000\r\n");
    rig.editor->Form_Load();
    rig.type("Thuis", "10.0.0.1", "", "", "");

    EXPECT_EQ(rig.editor->cmdOpslaan_Click(), SaveOutcome::Saved);

    // Empty boxes still write their keys. An empty password also gets no shift digit, so P1 is
    // really empty and not a lone "3".
    EXPECT_EQ(readBytes(rig.profile("Thuis.ini")),
        QByteArray("[General]\r\nServerPort=\r\n[Servers]\r\nS1=10.0.0.1\r\n[pws]\r\nP1=\r\n"));
    EXPECT_EQ(readBytes(rig.state.SettingsFile), QByteArray("[General]\r\nTunnel=\r\n"));
}

TEST(ProfileEditor, OverwritingAListedNameInAnyCaseAsksFirst)
{
    struct Case {
        MessageAnswer answer;
        SaveOutcome outcome;
        bool written;
    };
    // Each answer gets its own rig, so the file written after Yes can't influence the No case.
    for (const Case c : { Case { MessageAnswer::Yes, SaveOutcome::Saved, true },
             Case { MessageAnswer::No, SaveOutcome::NotOverwritten, false } }) {
        EditorRig rig;
        rig.writeProfile("School.ini", kSchool);
        rig.editor->Form_Load();
        // The typed name differs from the file's in case only. On a case-sensitive file system a
        // plain lookup of "SCHOOL.ini" would miss it and create a second profile.
        rig.type("SCHOOL", "nieuw.school.example", "", "22", "40000");
        rig.boxes.answers = { c.answer };
        // Counted after Form_Load and compared as a difference, so just the relist caused by the
        // click matters.
        const int relistsBefore = rig.mainBox.relists;

        EXPECT_EQ(rig.editor->cmdOpslaan_Click(), c.outcome);

        // ASSERT, not EXPECT: the lines below index shown[0] and must not run when no box
        // appeared.
        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        EXPECT_EQ(rig.boxes.shown[0].title, text("Afstandsbediening - Overschrijven"));
        EXPECT_EQ(rig.boxes.shown[0].text, text("Wilt u dit profiel overschrijven?"));
        EXPECT_EQ(rig.boxes.shown[0].icon, MessageIcon::Question);
        EXPECT_EQ(rig.boxes.shown[0].buttons, MessageButtons::YesNo);
        // Either way the editor closes, which refreshes the main window's list.
        EXPECT_EQ(rig.mainBox.relists, relistsBefore + 1);
        // The same file in its own spelling; "LastPC" goes with a save.
        EXPECT_EQ(rig.files(), QStringList { text("School.ini") });
        if (c.written) {
            EXPECT_EQ(readBytes(rig.profile("School.ini")),
                QByteArray("[General]\r\nServerPort=22\r\n[Servers]\r\nS1=nieuw.school.example\r\n"
                           "[pws]\r\nP1=\r\n"));
            // The rig starts without a settings file, so its existence shows that the tunnel was
            // saved along with the profile.
            EXPECT_TRUE(QFileInfo::exists(rig.state.SettingsFile));
        } else {
            EXPECT_EQ(readBytes(rig.profile("School.ini")), QByteArray(kSchool));
            EXPECT_FALSE(QFileInfo::exists(rig.state.SettingsFile)); // not even "Tunnel"
        }
    }
}

TEST(ProfileEditor, RefusedSavesWriteNothingAndKeepTheEditorOpen)
{
    // One character over the limit: 252 plus the 4 of ".ini" is 256, while common Linux file
    // systems allow 255 bytes for a name. The accepted counterpart, 251, is tested further on.
    const QString tooLong(252, QLatin1Char('x')); // 256 bytes with ".ini"
    struct Case {
        QString location;
        QString server;
        QString password;
        QString message; // the start of the warning
    };
    const QString incomplete
        = text("U dient in ieder geval een profielnaam en een serveradres in te vullen.");
    const QString separators
        = text("De naam van een locatie mag geen \"/\", \"\\\" of \":\" bevatten.");
    const QString dots = text("De naam van een locatie mag niet alleen uit punten bestaan.");
    const QString control = text("De naam van de locatie bevat een onzichtbaar teken.");
    // Each row breaks a single rule, so the message shows which check refused it. "..." is refused
    // although the file system would take it, and the last row has a good name and server, so that
    // only the password can be the cause.
    const Case cases[] = {
        { text("School"), {}, text("pw"), incomplete },
        { {}, text("server"), text("pw"), incomplete },
        { text("../settings"), text("server"), {}, separators },
        { text("a\\b"), text("server"), {}, separators },
        { text("C:"), text("server"), {}, separators },
        { text("."), text("server"), {}, dots },
        { text(".."), text("server"), {}, dots },
        { text("..."), text("server"), {}, dots },
        { text("a\tb"), text("server"), {}, control },
        { QStringLiteral("a\u0085b"), text("server"), {}, control },
        { tooLong, text("server"), {},
            text("De naam van de locatie is te lang: ten hoogste 251 tekens") },
        // Refused by the scrambler: its own Dutch message.
        { text("School"), text("server"), QStringLiteral("geheim\u00ff"),
            text("Het wachtwoord bevat een teken dat niet kan worden opgeslagen: ") },
    };
    for (const Case &c : cases) {
        EditorRig rig;
        rig.editor->Form_Load();
        rig.editor->setLocation(c.location);
        rig.editor->setServer(c.server);
        rig.editor->setPassword(c.password);
        // Set after the location, and different from the empty default, so a save that stored the
        // tunnel before checking the name or password would leave a settings file behind.
        rig.editor->setTunnel(text("41000"));
        const int relistsBefore = rig.mainBox.relists;

        EXPECT_EQ(rig.editor->cmdOpslaan_Click(), SaveOutcome::Refused) << qPrintable(c.location);

        ASSERT_EQ(rig.boxes.shown.size(), 1u) << qPrintable(c.location);
        EXPECT_EQ(rig.boxes.shown[0].icon, MessageIcon::Warning);
        EXPECT_EQ(rig.boxes.shown[0].title, text("Afstandsbediening"));
        // Compared by its start because some messages continue with details after the fixed part.
        EXPECT_TRUE(rig.boxes.shown[0].text.startsWith(c.message))
            << qPrintable(rig.boxes.shown[0].text);
        EXPECT_TRUE(rig.files().isEmpty()) << qPrintable(c.location);
        // This also catches an escape from the folder: "../settings" with ".ini" added would land
        // exactly on this path.
        EXPECT_FALSE(QFileInfo::exists(rig.state.SettingsFile)) << qPrintable(c.location);
        EXPECT_FALSE(QFileInfo::exists(rig.dir.file(text("settings.ini.ini"))));
        EXPECT_EQ(rig.mainBox.relists, relistsBefore); // stays open
        EXPECT_EQ(rig.editor->fields().location, c.location); // the typed name is kept
    }
}

TEST(ProfileEditor, LongestFileNameAndDotsInsideANameAreFine)
{
    // The longest name gives 251 + 4 = 255 bytes, just within the limit. A dot inside or in front
    // is part of the name, so "School.oud" is stored as "School.oud.ini" and not taken to have an
    // extension already.
    for (const QString &name :
        { QString(251, QLatin1Char('x')), text("School.oud"), text(".verborgen") }) {
        EditorRig rig;
        rig.editor->Form_Load();
        rig.editor->setLocation(name);
        rig.editor->setServer(text("server"));
        EXPECT_EQ(rig.editor->cmdOpslaan_Click(), SaveOutcome::Saved) << qPrintable(name);
        EXPECT_TRUE(rig.boxes.shown.empty());
        EXPECT_TRUE(
            QFileInfo::exists(rig.state.ProfilesDir + QLatin1Char('/') + name + text(".ini")));
    }
}

TEST(ProfileEditor, AFolderThatCannotBeWrittenGetsAMessageAndNothingIsWritten)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing; one that
        // captures would not convert.
        void (*breakFolder)(const QString &folder);
    };
    const Case cases[] = {
        { "gone", [](const QString &folder) { QDir(folder).removeRecursively(); } },
        { "a file",
            [](const QString &folder) {
                // The path then exists but is no folder, so a check for mere existence would
                // wrongly let the save go on.
                QDir(folder).removeRecursively();
                writeBytes(folder, "x");
            } },
    };
    for (const Case &c : cases) {
        EditorRig rig;
        rig.editor->Form_Load();
        rig.type("School", "server", "pw", "22", "41000");
        // Broken only after loading and typing, so the save has to find out for itself and can't
        // rely on what Form_Load saw.
        c.breakFolder(rig.state.ProfilesDir);

        EXPECT_EQ(rig.editor->cmdOpslaan_Click(), SaveOutcome::Refused) << c.what;

        ASSERT_EQ(rig.boxes.shown.size(), 1u) << c.what;
        EXPECT_TRUE(rig.boxes.shown[0].text.startsWith(
            text("De locatie kan niet worden opgeslagen: de map")))
            << qPrintable(rig.boxes.shown[0].text);
        EXPECT_TRUE(rig.boxes.shown[0].text.contains(rig.state.ProfilesDir));
        // The tunnel must not be stored when the profile can't be, or a refused save would still
        // change the settings.
        EXPECT_FALSE(QFileInfo::exists(rig.state.SettingsFile)) << c.what;
        // Counts what is left beside each other in the temporary folder. With the folder gone the
        // count stays 0, so the save did not make it again; in the other case the single entry is
        // the file put in its place.
        EXPECT_EQ(
            QDir(rig.dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(),
            std::string(c.what) == "gone" ? 0 : 1);
    }
}

TEST(ProfileEditor, TypingALocationLoadsItsProfileInAnyCase)
{
    EditorRig rig;
    rig.writeProfile("School.ini", kSchool);
    writeBytes(rig.state.SettingsFile, "[General]\r\nTunnel=40100\r\n");
    rig.editor->Form_Load();

    rig.editor->setLocation(text("sCHOOL"));
    // A reference, so the checks in the second half see the fields as they are after the later
    // setLocation.
    const ProfileEditorFields &fields = rig.editor->fields();
    EXPECT_EQ(fields.server, text("ssh.school.example"));
    EXPECT_EQ(fields.password, text("abc")); // read from "PWS", written as "pws"
    EXPECT_EQ(fields.port, text("2222"));
    EXPECT_EQ(fields.loadedProfile, text("sCHOOL")); // as typed
    EXPECT_EQ(fields.tunnel, text("40100"));

    // A name that matches nothing empties the profile and restores "Tunnel":
    // an unsaved edit of the tunnel box is lost.
    rig.editor->setTunnel(text("50000"));
    // One letter short of "School": a match needs the whole name, and a mere beginning does not
    // count.
    rig.editor->setLocation(text("Schoo"));
    EXPECT_EQ(fields.server, QString());
    EXPECT_EQ(fields.password, QString());
    EXPECT_EQ(fields.port, QString());
    EXPECT_EQ(fields.loadedProfile, QString());
    EXPECT_EQ(fields.tunnel, text("40100"));
    EXPECT_TRUE(rig.boxes.shown.empty());
}

TEST(ProfileEditor, CorrectingANameAfterARefusedSaveKeepsTheTypedValues)
{
    const QString tooLong(252, QLatin1Char('x'));
    // Two kinds of refusal, a forbidden character and too great a length, because the name passes
    // through different invalid states while being corrected.
    for (const QString &refused : { text("Sc/hool"), tooLong }) {
        EditorRig rig;
        rig.writeProfile("Thuis.ini", kSchool);
        rig.editor->Form_Load();
        // Typed with no location, so no profile has been loaded and the values are the user's own.
        // That is what lets them survive the name changes below; values that came from a profile
        // are emptied when its name is left.
        rig.type("", "ssh.nieuw.example", "geheim", "2200", "41000");
        rig.editor->setLocation(refused);
        ASSERT_EQ(rig.editor->cmdOpslaan_Click(), SaveOutcome::Refused);

        // Every step of correcting the name, typed character by character.
        QString name = refused;
        // Goes from "Sc/hool" through "Sc/hoo" and "Sc/" down to the empty name, and then up again
        // through "S" to "School". None of these equals "Thuis", the one profile there is, so no
        // step may load or empty anything.
        while (!name.isEmpty()) {
            name.chop(1);
            rig.editor->setLocation(name);
        }
        for (const QChar c : text("School")) {
            name.append(c);
            rig.editor->setLocation(name);
        }
        const ProfileEditorFields &fields = rig.editor->fields();
        EXPECT_EQ(fields.server, text("ssh.nieuw.example"));
        EXPECT_EQ(fields.password, text("geheim"));
        EXPECT_EQ(fields.port, text("2200"));
        EXPECT_EQ(fields.tunnel, text("41000"));
        // The same editor saves after its refusal, so a refusal leaves nothing behind that blocks
        // the next attempt.
        EXPECT_EQ(rig.editor->cmdOpslaan_Click(), SaveOutcome::Saved);
        EXPECT_EQ(ReadIniValue(rig.profile("School.ini"), text("Servers"), text("S1")),
            text("ssh.nieuw.example"));
    }
}

TEST(ProfileEditor, ANameThatMatchesAProfileStillLoadsItAndLeavingItEmptiesTheBoxes)
{
    EditorRig rig;
    rig.writeProfile("School.ini", kSchool);
    rig.editor->Form_Load();
    // "Schoo" matches nothing, so these values count as typed until the next letter completes a
    // profile's name.
    rig.type("Schoo", "getypt", "pw", "1", "41000");
    // Typing on into a profile's name loads that profile over the typed values.
    rig.editor->setLocation(text("School"));
    EXPECT_EQ(rig.editor->fields().server, text("ssh.school.example"));
    EXPECT_EQ(rig.editor->fields().loadedProfile, text("School"));
    // The loaded values are not the new name's: they go.
    rig.editor->setLocation(text("School2"));
    EXPECT_EQ(rig.editor->fields().server, QString());
    EXPECT_EQ(rig.editor->fields().port, QString());
    EXPECT_EQ(rig.editor->fields().loadedProfile, QString());
}

TEST(ProfileEditor, EnterReleasedInTheLocationBoxLoadsAgain)
{
    EditorRig rig;
    rig.writeProfile("School.ini", kSchool);
    rig.editor->Form_Load();
    rig.editor->setLocation(text("School"));
    rig.editor->setServer(text("bewerkt"));

    // Only Enter, key code 13, loads again. Another key, such as 65 for the letter A, must leave
    // the edited server alone, since every typed letter also ends in a key release.
    rig.editor->cboEditProfiles_KeyUp(65);
    EXPECT_EQ(rig.editor->fields().server, text("bewerkt"));
    rig.editor->cboEditProfiles_KeyUp(13);
    EXPECT_EQ(rig.editor->fields().server, text("ssh.school.example"));

    // Choosing from the list loads the same way.
    rig.editor->setServer(text("bewerkt"));
    // The name is already in the box, so choosing it changes no text; it must load all the same
    // and drop the edit.
    rig.editor->chooseLocation(text("School"));
    EXPECT_EQ(rig.editor->fields().server, text("ssh.school.example"));
}

TEST(ProfileEditor, FormLoadGivesTheSameResultEveryTime)
{
    EditorRig rig;
    // The extension counts in any case, and this file is listed as "School".
    rig.writeProfile("School.INI", kSchool);
    // Listed as "Ab": the name ends in "ini" without a dot, and four characters are cut off, so 6
    // - 4 leaves 2. The two files below lack that ending and stay out of the list.
    rig.writeProfile("Abcini", "[Servers]\r\nS1=ab\r\n");
    rig.writeProfile("Notities.txt", "x");
    rig.writeProfile("geen", "x");
    writeBytes(rig.state.SettingsFile, "[General]\r\nTunnel=40000\r\n");
    rig.mainBox.m_text = text("school");

    rig.editor->Form_Load();
    // A copy, not a reference, since it has to keep the first result while the editor loads again.
    const ProfileEditorFields first = rig.editor->fields();
    EXPECT_EQ(first.locations, (QStringList { text("Ab"), text("School") }));
    EXPECT_EQ(first.location, text("school"));
    EXPECT_EQ(first.server, text("ssh.school.example"));
    EXPECT_EQ(first.loadedProfile, text("school"));
    EXPECT_EQ(first.version, text("Versie: 2.9"));
    for (int i = 0; i < 3; ++i) {
        // Without this edit a Form_Load that did nothing would pass. Repeating the load also shows
        // that names are replaced in the list and not added to it.
        rig.editor->setServer(text("bewerkt"));
        rig.editor->Form_Load();
        const ProfileEditorFields again = rig.editor->fields();
        EXPECT_EQ(again.locations, first.locations);
        EXPECT_EQ(again.location, first.location);
        EXPECT_EQ(again.server, first.server);
        EXPECT_EQ(again.password, first.password);
        EXPECT_EQ(again.port, first.port);
        EXPECT_EQ(again.tunnel, first.tunnel);
        EXPECT_EQ(again.loadedProfile, first.loadedProfile);
    }
}

TEST(ProfileEditor, FormLoadBeforeTheFoldersAreKnownListsNothing)
{
    EditorRig rig;
    // An empty path must count as no folder at all: QDir takes an empty path as the current
    // directory, and profiles could be listed from wherever the program was started.
    rig.state.ProfilesDir.clear();
    rig.state.SettingsFile.clear();
    rig.mainBox.m_text = text("School");
    rig.editor->Form_Load();
    EXPECT_TRUE(rig.editor->fields().locations.isEmpty());
    EXPECT_EQ(rig.editor->fields().server, QString());
    EXPECT_EQ(rig.editor->fields().version, text("Versie: 2.9"));
}

TEST(ProfileEditor, NieuwEmptiesTheProfileButKeepsTunnelAndWritesNothing)
{
    EditorRig rig;
    rig.writeProfile("School.ini", kSchool);
    rig.mainBox.m_text = text("School");
    rig.editor->Form_Load();
    // An unsaved edit, so the check below can tell keeping the box from reading the stored value
    // again. Leaving a loaded profile by typing does restore the stored tunnel; this button does
    // not.
    rig.editor->setTunnel(text("45000"));

    rig.editor->cmdNieuw_Click();

    const ProfileEditorFields &fields = rig.editor->fields();
    EXPECT_EQ(fields.location, QString());
    EXPECT_EQ(fields.loadedProfile, QString());
    EXPECT_EQ(fields.server, QString());
    EXPECT_EQ(fields.password, QString());
    EXPECT_EQ(fields.port, QString());
    EXPECT_EQ(fields.tunnel, text("45000"));
    EXPECT_EQ(readBytes(rig.profile("School.ini")), QByteArray(kSchool));
    // Covers Form_Load as well: neither loading nor starting a new profile creates the settings
    // file.
    EXPECT_FALSE(QFileInfo::exists(rig.state.SettingsFile));
}

TEST(ProfileEditor, DeletingAsksOnlyForAFileAndYesEmptiesLastServer)
{
    struct Case {
        const char *typed;
        bool fileExists;
        MessageAnswer answer;
        bool deleted;
    };
    const Case cases[] = {
        { "School", true, MessageAnswer::Yes, true },
        { "school", true, MessageAnswer::Yes, true }, // the same file in other case
        { "School", true, MessageAnswer::No, false },
        { "Elders", false, MessageAnswer::Yes, false },
    };
    for (const Case &c : cases) {
        EditorRig rig;
        rig.writeProfile("School.ini", kSchool);
        // Read-only files go as well.
        QFile::setPermissions(rig.profile("School.ini"), QFileDevice::ReadOwner);
        // Another location was the last one used.
        writeBytes(rig.state.SettingsFile, "[General]\r\nLastServer=Anders\r\nTunnel=40000\r\n");
        rig.mainBox.m_text = text("Anders");
        rig.editor->Form_Load();
        rig.editor->setLocation(text(c.typed));
        rig.boxes.answers = { c.answer };

        rig.editor->cmdVerwijderen_Click();

        if (c.fileExists) {
            ASSERT_EQ(rig.boxes.shown.size(), 1u) << c.typed;
            // The question shows the name as typed, so "school" appears in lower case although the
            // file is "School.ini".
            EXPECT_EQ(rig.boxes.shown[0].text,
                QStringLiteral("Weet u zeker dat u het profiel %1 wilt verwijderen?")
                    .arg(text(c.typed)));
            EXPECT_EQ(rig.boxes.shown[0].title, text("Afstandsbediening"));
            EXPECT_EQ(rig.boxes.shown[0].buttons, MessageButtons::YesNo);
            EXPECT_EQ(rig.boxes.shown[0].icon, MessageIcon::Question);
        } else {
            EXPECT_TRUE(rig.boxes.shown.empty()) << c.typed;
        }
        // For "Elders" this checks that the one existing profile is left alone when the typed name
        // has no file.
        EXPECT_EQ(QFileInfo::exists(rig.profile("School.ini")), !c.deleted) << c.typed;
        const QString lastServer
            = ReadIniValue(rig.state.SettingsFile, text("General"), text("LastServer"));
        EXPECT_EQ(lastServer, c.deleted ? QString() : text("Anders")) << c.typed;
        EXPECT_EQ(rig.mainBox.text(), c.deleted ? QString() : text("Anders"));
        // Always loaded again: the list follows the folder.
        EXPECT_EQ(rig.editor->fields().locations,
            c.deleted ? QStringList() : QStringList { text("School") });
        // The location comes from the main window's box on reloading: emptied after a deletion,
        // and "Anders" otherwise. The name typed in the editor is dropped even when the user
        // answered No.
        EXPECT_EQ(rig.editor->fields().location, c.deleted ? QString() : text("Anders"));
    }
}

TEST(ProfileEditor, DeletingALocationForgetsItsRememberedLoginsAndNoOthers)
{
    struct Case {
        const char *typed;
        MessageAnswer answer;
        QString keyringWhy;
        bool forgotten;
        bool warned;
    };
    const Case cases[] = {
        { "School", MessageAnswer::Yes, {}, true, false },
        { "sCHOOL", MessageAnswer::Yes, {}, true, false },
        { "School", MessageAnswer::No, {}, false, false },
        // Where no keyring is, none kept anything: nothing to say.
        { "School", MessageAnswer::Yes, LoginKeyring::noKeyringText(), false, false },
        { "School", MessageAnswer::Yes, LoginKeyring::lockedText(), false, true },
    };
    for (const Case &c : cases) {
        EditorRig rig;
        rig.writeProfile("School.ini", kSchool);
        // Keys begin with the location and a slash. The first two belong to "School" on different
        // servers and must both go; "schoolplein" begins with the same letters and must stay, so
        // the slash has to be part of the match.
        rig.keyring.logins = {
            { text("School/ssh.school.nl/pc01/juf.anna"), text("a") },
            { text("School/[andere.nl]:2022/pc02/meester.b"), text("b") },
            { text("schoolplein/ssh.school.nl/pc01/juf.anna"), text("c") },
            { text("elders/ssh.school.nl/pc01/juf.anna"), text("d") },
        };
        // With a reason set, the fake keeps its entries and reports that reason, as the expected
        // sizes below show.
        rig.keyring.why = c.keyringWhy;
        rig.editor->Form_Load();
        rig.editor->setLocation(text(c.typed));
        rig.boxes.answers = { c.answer };

        rig.editor->cmdVerwijderen_Click();

        const std::map<QString, QString> others {
            { text("elders/ssh.school.nl/pc01/juf.anna"), text("d") },
            { text("schoolplein/ssh.school.nl/pc01/juf.anna"), text("c") },
        };
        if (c.forgotten)
            EXPECT_EQ(rig.keyring.logins, others) << c.typed;
        else
            EXPECT_EQ(rig.keyring.logins.size(), 4u) << c.typed;
        // The keyring gets the spelling of the file, "School", even when "sCHOOL" was typed. It is
        // called after a Yes even if it then fails, and not at all after a No.
        EXPECT_EQ(rig.keyring.calls,
            c.answer == MessageAnswer::Yes ? QStringList { text("forgetLocation School") }
                                           : QStringList())
            << c.typed;
        // The first box is the question. A second one follows for a locked keyring, where logins
        // may remain, while a missing keyring is passed over in silence.
        ASSERT_EQ(rig.boxes.shown.size(), c.warned ? 2u : 1u) << c.typed;
        if (c.warned) {
            EXPECT_EQ(rig.boxes.shown[1].text, ProfileEditor::forgetFailedText(c.keyringWhy));
            // Removing, not remembering: the cause and where the entries are, no word of
            // remembering.
            EXPECT_FALSE(rig.boxes.shown[1].text.contains(QLatin1String("onthouden: ")));
            EXPECT_TRUE(rig.boxes.shown[1].text.contains(QLatin1String("is vergrendeld.")));
            EXPECT_TRUE(
                rig.boxes.shown[1].text.contains(QLatin1String("'Wachtwoorden en sleutels'")));
            EXPECT_EQ(rig.boxes.shown[1].icon, MessageIcon::Warning);
        }
    }
}

TEST(ProfileEditor, NamesOutsideTheProfilesFolderAreNeverReadOrDeleted)
{
    EditorRig rig;
    // The settings file is dressed up as a profile: if it were ever loaded as one, its S1 value
    // "geheim" would appear in the server box.
    writeBytes(
        rig.state.SettingsFile, "[General]\r\nLastServer=School\r\n[Servers]\r\nS1=geheim\r\n");
    const QByteArray settings = readBytes(rig.state.SettingsFile);
    rig.editor->Form_Load();
    // With ".ini" added the first name leads from the profiles folder to the settings file. The
    // second does the same where a backslash separates folders, and must be turned away on other
    // systems too.
    for (const char *typed : { "../settings", "..\\settings" }) {
        rig.editor->setLocation(text(typed));
        EXPECT_EQ(rig.editor->fields().server, QString()) << typed;
        // Enter loads without any change of the name, so this way in needs the same check as
        // typing does.
        rig.editor->cboEditProfiles_KeyUp(13);
        EXPECT_EQ(rig.editor->fields().server, QString()) << typed;
        rig.editor->cmdVerwijderen_Click();
    }
    // Not even a question may appear, since asking would mean the name had been taken for an
    // existing profile. The byte comparison then shows that LastServer was not emptied either.
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(readBytes(rig.state.SettingsFile), settings);
}

TEST(ProfileEditor, SluitenRelistsTheMainBoxAndKeepsItsText)
{
    EditorRig rig;
    rig.writeProfile("B.ini", "");
    rig.writeProfile("a.ini", "");
    rig.mainBox.m_text = text("getypt adres");
    rig.editor->Form_Load();
    rig.editor->cmdSluiten_Click();
    // Exactly one in total, so Form_Load itself does not relist the main box; closing does.
    EXPECT_EQ(rig.mainBox.relists, 1);
    // Sorting goes by character code, not by alphabet: "B" is 66 and "a" is 97, so the capital
    // comes first.
    EXPECT_EQ(rig.mainBox.list, (QStringList { text("B"), text("a") }));
    EXPECT_EQ(rig.mainBox.text(), text("getypt adres"));
}
