#include "settings/ProfileEditor.h"

#include "core/LoginKeyring.h"
#include "core/MessageBoxes.h"
#include "core/ProgramVersion.h"
#include "settings/IniFile.h"
#include "settings/LocationBox.h"
#include "settings/PasswordScrambler.h"
#include "settings/ProfileList.h"
#include "settings/ProfileName.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

namespace {

const QString kTitle = QStringLiteral("Afstandsbediening");

QString folderMessage(const QString &folder)
{
    return QStringLiteral("De locatie kan niet worden opgeslagen: de map \"%1\" bestaat niet of "
                          "u mag er niet in schrijven. Er is niets veranderd.")
        .arg(folder);
}

} // namespace

ProfileEditor::ProfileEditor(Services services)
    : m_services(std::move(services))
{
}

void ProfileEditor::setLocation(const QString &text)
{
    m_fields.location = text;
    cboEditProfiles_Change();
}

void ProfileEditor::chooseLocation(const QString &text)
{
    m_fields.location = text;
    cboEditProfiles_Click();
}

void ProfileEditor::Form_Load()
{
    m_fields.version = QStringLiteral("Versie: ") + ProgramVersion();
    m_fields.locations = m_services.listProfiles(m_services.state.ProfilesDir);
    m_fields.location = m_services.mainBox.text();
    // A fresh start: nothing of an earlier visit stays in the boxes.
    m_fields.server.clear();
    m_fields.password.clear();
    m_fields.port.clear();
    m_fields.loadedProfile.clear();
    m_fields.tunnel = ReadIniValue(
        m_services.state.SettingsFile, QStringLiteral("General"), QStringLiteral("Tunnel"));
    cboEditProfiles_Change();
}

void ProfileEditor::cboEditProfiles_Change()
{
    // What the user typed is never lost by editing the name: the boxes are
    // emptied only when they show a loaded profile the name no longer names.
    // Correcting a name after a refused save keeps Server, Wachtwoord and Poort.
    if (m_fields.loadedProfile.isEmpty() && !isListed(m_fields.location))
        return;
    m_fields.server.clear();
    m_fields.password.clear();
    m_fields.port.clear();
    m_fields.loadedProfile.clear();
    const QString wanted = m_fields.location.toUpper();
    for (const QString &name : std::as_const(m_fields.locations)) {
        if (name.toUpper() == wanted)
            cboEditProfiles_Click();
    }
    m_fields.tunnel = ReadIniValue(
        m_services.state.SettingsFile, QStringLiteral("General"), QStringLiteral("Tunnel"));
}

void ProfileEditor::cboEditProfiles_Click()
{
    m_profilePath = profilePath();
    if (m_profilePath.isEmpty() || !QFileInfo(m_profilePath).isFile())
        return;
    m_fields.server = ReadIniValue(m_profilePath, QStringLiteral("Servers"), QStringLiteral("S1"));
    m_fields.password = UnscramblePassword(
        ReadIniValue(m_profilePath, QStringLiteral("PWS"), QStringLiteral("P1")));
    m_fields.port
        = ReadIniValue(m_profilePath, QStringLiteral("General"), QStringLiteral("ServerPort"));
    m_fields.loadedProfile = m_fields.location;
}

void ProfileEditor::cboEditProfiles_KeyUp(int keyCode)
{
    constexpr int kEnter = 13;
    if (keyCode == kEnter)
        cboEditProfiles_Click();
}

void ProfileEditor::cmdNieuw_Click()
{
    m_fields.server.clear();
    m_fields.password.clear();
    m_fields.port.clear();
    m_fields.location.clear();
    m_fields.loadedProfile.clear();
}

void ProfileEditor::cmdVerwijderen_Click()
{
    const QString path = profilePath();
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        const MessageAnswer answer = m_services.boxes.show(MessageIcon::Question, kTitle,
            QStringLiteral("Weet u zeker dat u het profiel ") + m_fields.location
                + QStringLiteral(" wilt verwijderen?"),
            MessageButtons::YesNo);
        if (answer == MessageAnswer::Yes) {
            // Removing an entry is the folder's business, so a read-only file goes too.
            QFile::remove(path);
            forgetLogins(LocationOfProfile(path));
            m_fields.location.clear();
            m_services.mainBox.setText({});
            WriteIniValue(m_services.state.SettingsFile, QStringLiteral("General"),
                QStringLiteral("LastServer"), {});
        }
    }
    Form_Load();
}

SaveOutcome ProfileEditor::cmdOpslaan_Click()
{
    if (m_fields.server.isEmpty() || m_fields.location.isEmpty()) {
        m_services.boxes.show(MessageIcon::Warning, kTitle,
            QStringLiteral(
                "U dient in ieder geval een profielnaam en een serveradres in te vullen."));
        return SaveOutcome::Refused;
    }
    // Everything that would stop the write is checked before the user is asked
    // to overwrite anything.
    const QString nameProblem = ProfileNameProblem(m_fields.location);
    if (!nameProblem.isEmpty()) {
        m_services.boxes.show(MessageIcon::Warning, kTitle, nameProblem);
        return SaveOutcome::Refused;
    }
    QString storedPassword;
    if (!m_fields.password.isEmpty()) {
        const std::optional<QString> stored
            = ScramblePassword(m_fields.password, m_services.random);
        if (!stored) {
            m_services.boxes.show(
                MessageIcon::Warning, kTitle, PasswordRefusalMessage(m_fields.password));
            return SaveOutcome::Refused;
        }
        storedPassword = *stored;
    }
    const QString folder = m_services.state.ProfilesDir;
    if (folder.isEmpty() || !QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable()) {
        m_services.boxes.show(MessageIcon::Warning, kTitle, folderMessage(folder));
        return SaveOutcome::Refused;
    }

    const bool isNew = !isListed(m_fields.location);
    if (!isNew) {
        const MessageAnswer answer = m_services.boxes.show(MessageIcon::Question,
            QStringLiteral("Afstandsbediening - Overschrijven"),
            QStringLiteral("Wilt u dit profiel overschrijven?"), MessageButtons::YesNo);
        if (answer != MessageAnswer::Yes) {
            cmdSluiten_Click();
            return SaveOutcome::NotOverwritten;
        }
    }

    m_profilePath = ProfileFilePath(folder, m_fields.location);
    if (!writeProfile(m_profilePath, storedPassword)) {
        m_services.boxes.show(MessageIcon::Warning, kTitle, folderMessage(folder));
        return SaveOutcome::Refused;
    }
    WriteIniValue(m_services.state.SettingsFile, QStringLiteral("General"),
        QStringLiteral("Tunnel"), m_fields.tunnel);
    // A location just made is the one the user wants to use next.
    if (isNew)
        m_services.mainBox.setText(m_fields.location);

    Form_Load();
    cmdSluiten_Click();
    return SaveOutcome::Saved;
}

void ProfileEditor::forgetLogins(const QString &location)
{
    if (!m_services.keyring)
        return;
    const Done forgotten = m_services.keyring->forgetLocation(location);
    // Where no keyring is, nothing was remembered in one; a keyring that is
    // there but would not let go is worth a word.
    if (!forgotten && forgotten.problem().text != LoginKeyring::noKeyringText())
        m_services.boxes.show(
            MessageIcon::Warning, kTitle, forgetFailedText(forgotten.problem().text));
}

QString ProfileEditor::forgetFailedText(const QString &why)
{
    // Not the reason why itself gives: that is about remembering.
    return QStringLiteral("De onthouden wachtwoorden van de werkstations op deze locatie konden "
                          "niet uit de sleutelbos worden verwijderd: ")
        + LoginKeyring::causeOf(why) + QStringLiteral("\r\n\r\n")
        + QStringLiteral("Verwijder ze zelf met het beheer van wachtwoorden van deze computer "
                         "(zoals 'Wachtwoorden en sleutels'), zo nodig na het ontgrendelen van "
                         "de sleutelbos: ze staan onder 'Kovra Afstandsbediening', met de naam "
                         "van de locatie vooraan.");
}

void ProfileEditor::cmdSluiten_Click()
{
    m_services.mainBox.relist(m_services.state.ProfilesDir);
}

// The file of the typed name; none for a name that is no file name in the
// profiles folder, so that "..\settings" never reads or deletes another file.
QString ProfileEditor::profilePath() const
{
    const QString folder = m_services.state.ProfilesDir;
    if (folder.isEmpty() || m_fields.location.isEmpty()
        || !ProfileNameProblem(m_fields.location).isEmpty())
        return {};
    return ProfileFilePath(folder, m_fields.location);
}

bool ProfileEditor::isListed(const QString &name) const
{
    const QString wanted = name.toUpper();
    for (const QString &entry : m_fields.locations) {
        if (entry.toUpper() == wanted)
            return true;
    }
    return false;
}

// The profile is laid down section by section in a private file beside its
// place and renamed over it only when every step landed, so a failed save
// leaves the old profile whole.
bool ProfileEditor::writeProfile(const QString &path, const QString &storedPassword) const
{
    QTemporaryFile temp(QFileInfo(path).absolutePath() + QStringLiteral("/.profile-XXXXXX.tmp"));
    if (!temp.open())
        return false;
    temp.close();
    const QString file = temp.fileName();

    WriteIniSection(file, QStringLiteral("General"), {});
    WriteIniValue(file, QStringLiteral("General"), QStringLiteral("ServerPort"), m_fields.port);
    WriteIniSection(file, QStringLiteral("Servers"), {});
    WriteIniValue(file, QStringLiteral("Servers"), QStringLiteral("S1"), m_fields.server);
    WriteIniSection(file, QStringLiteral("pws"), {});
    WriteIniValue(file, QStringLiteral("pws"), QStringLiteral("P1"), storedPassword);

    // Three section lines and three entries, or a write was lost.
    QFile written(file);
    if (!written.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = written.readAll();
    written.close();
    if (bytes.count("\r\n") != 6 || !bytes.startsWith("[General]\r\n") || !bytes.endsWith("\r\n"))
        return false;

    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(file).toStdString()),
        std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        return false;
    temp.setAutoRemove(false);
    return true;
}
