#include "location/Startup.h"

#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/MessageBoxes.h"
#include "core/PortText.h"
#include "location/Switches.h"
#include "platform/DataFolder.h"
#include "platform/InstanceLock.h"
#include "settings/IniFile.h"
#include "tunnel/PortMonitor.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kGeneral = QStringLiteral("General");
constexpr quint16 kDefaultTunnel = 40000;

// Profiles hold passwords: folders we create are for their owner only.
bool makeOwnerFolder(const QString &path)
{
    if (QDir(path).exists())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir(parent).exists() && !makeOwnerFolder(parent))
        return false;
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || QDir(path).exists();
}

// A usable port number as its plain decimal text, or empty.

} // namespace

Startup::Startup(AppState &state, StartupSeams seams)
    : m_state(state)
    , m_seams(std::move(seams))
{
}

QString Startup::secondCopyText()
{
    return QStringLiteral("Er is al een Afstandsbediening actief.\r\nKlik op OK om af te sluiten.");
}

StartupOutcome Startup::Init(const QString &commandLine)
{
    const Switches switches = ParseSwitches(commandLine);
    m_state.debugmode = switches.debugmode;
    m_state.altPath = switches.altPath;
    m_seams.diagnostics.setDebugMode(switches.debugmode);

    if (!m_seams.instanceLock.tryAcquire()) {
        m_seams.boxes.show(
            MessageIcon::Warning, QStringLiteral("Tweede Afstandsbediening."), secondCopyText());
        return StartupOutcome::SecondCopy;
    }

    // The update check reads its host from the settings file, so the data
    // folder is settled first.
    prepareDataFolder();
    m_state.SettingsFile = m_state.DataDir + QStringLiteral("/settings.ini");

    if (m_seams.updateCheck && m_seams.updateCheck())
        return StartupOutcome::EndForUpdate;

    // The port monitor's first snapshot is left out: nothing reads it before
    // the second one below replaces it, and each costs start-up a walk of the
    // kernel's connection table.

    if (m_seams.listProfiles)
        m_seams.listProfiles(m_state.ProfilesDir);

    if (m_seams.setLocationText)
        m_seams.setLocationText(
            ReadIniValue(m_state.SettingsFile, kGeneral, QStringLiteral("LastServer")));

    m_seams.ports.takeSnapshot();
    m_state.startPorts = m_seams.ports.chooseLocalPorts(readTunnelPort());

    m_seams.diagnostics.DebugMessage(
        QStringLiteral("PCport: ") + QString::number(m_state.startPorts.rdp), false);
    m_seams.diagnostics.DebugMessage(
        QStringLiteral("PHPport: ") + QString::number(m_state.startPorts.web), false);
    return StartupOutcome::Ready;
}

// Names the folder others can write to (for a program unpacked in /tmp that
// is /tmp, not its own folder) and where settings and locations go instead.
QString Startup::refusedFolderText(
    const QString &refused, const QString &culprit, const QString &usedInstead)
{
    const QString crLf = QStringLiteral("\r\n");
    QString text = QStringLiteral("De map") + crLf + QDir::toNativeSeparators(refused) + crLf
        + QStringLiteral("wordt niet gebruikt voor instellingen en locaties: ");
    const bool above = !culprit.isEmpty() && culprit != refused;
    if (above)
        text += QStringLiteral("hij staat in de map") + crLf + QDir::toNativeSeparators(culprit)
            + crLf
            + QStringLiteral("waarin andere gebruikers kunnen schrijven en zo uw locaties kunnen "
                             "vervangen.");
    else
        text += QStringLiteral("andere gebruikers kunnen erin schrijven en zo uw locaties "
                               "vervangen.");
    if (!usedInstead.isEmpty())
        text += crLf + crLf + QStringLiteral("Kovra bewaart ze daarom in") + crLf
            + QDir::toNativeSeparators(usedInstead) + QLatin1Char('.');
    text += crLf + crLf
        + (above ? QStringLiteral("Zet Kovra in een map van uzelf, bijvoorbeeld in uw "
                                  "persoonlijke map, dan verdwijnt deze melding.")
                 : QStringLiteral("Maak de map alleen voor uzelf schrijfbaar, dan gebruikt Kovra "
                                  "hem weer."));
    return text;
}

void Startup::prepareDataFolder()
{
    bool found = false;
    for (const QString &candidate : std::as_const(m_seams.dataFolderCandidates)) {
        const QString profiles = candidate + QStringLiteral("/MyPlaces");
        if (makeOwnerFolder(profiles)) {
            m_state.DataDir = candidate;
            m_state.ProfilesDir = profiles;
            found = true;
            break;
        }
    }
    for (const QString &refused : std::as_const(m_seams.refusedDataFolders)) {
        m_seams.boxes.show(MessageIcon::Warning, QStringLiteral("Afstandsbediening"),
            refusedFolderText(refused, FolderOthersCanWriteTo(refused, ::getuid()),
                found ? m_state.DataDir : QString()));
    }
    if (found)
        return;
    // Nowhere to keep anything: go on without locations and say so once.
    m_state.DataDir = m_seams.dataFolderCandidates.value(0);
    m_state.ProfilesDir = m_state.DataDir + QStringLiteral("/MyPlaces");
    m_seams.boxes.show(MessageIcon::Warning, QStringLiteral("Afstandsbediening"),
        QStringLiteral("De map voor de locaties kan niet worden aangemaakt:\r\n")
            + QDir::toNativeSeparators(m_state.ProfilesDir)
            + QStringLiteral("\r\n\r\nInstellingen en locaties worden niet bewaard."));
}

quint16 Startup::readTunnelPort()
{
    const QString tunnel = ReadIniValue(m_state.SettingsFile, kGeneral, QStringLiteral("Tunnel"));
    if (tunnel.isEmpty()) {
        WriteIniValue(m_state.SettingsFile, kGeneral, QStringLiteral("Tunnel"),
            QString::number(kDefaultTunnel));
        return kDefaultTunnel;
    }
    const std::optional<quint16> port = ParsePort(tunnel);
    if (!port) {
        // Keep the user's text in the file; this run starts from the default.
        m_seams.diagnostics.DebugMessage(
            QStringLiteral("Tunnel is geen poortnummer: ") + tunnel, false);
        return kDefaultTunnel;
    }
    return *port;
}
