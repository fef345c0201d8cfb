#pragma once

#include <QString>
#include <QStringList>
#include <functional>

struct AppState;
class Diagnostics;
class InstanceLock;
class MessageBoxes;
class PortMonitor;

// What start-up needs from the rest of the program; tests pass fakes.
struct StartupSeams {
    MessageBoxes &boxes;
    Diagnostics &diagnostics;
    InstanceLock &instanceLock;
    PortMonitor &ports;
    // Runs the update check; true when the program must end for an update.
    std::function<bool()> updateCheck;
    // Fills the location box from the profiles folder.
    std::function<void(const QString &profilesDir)> listProfiles;
    // Sets the text of the location box.
    std::function<void(const QString &text)> setLocationText;
    // Where the data folder may be, best first.
    QStringList dataFolderCandidates;
    // Folders not used because others can write to them; each gets a warning.
    QStringList refusedDataFolders = {};
};

enum class StartupOutcome { Ready, SecondCopy, EndForUpdate };

// The start-up routine of the main window.
class Startup {
public:
    Startup(AppState &state, StartupSeams seams);

    StartupOutcome Init(const QString &commandLine);

    static QString secondCopyText();
    // The warning for a data folder left out because others can write to it.
    static QString refusedFolderText(
        const QString &refused, const QString &culprit, const QString &usedInstead);

private:
    void prepareDataFolder();
    // The "Tunnel" setting, written with the default when it is missing.
    quint16 readTunnelPort();

    AppState &m_state;
    StartupSeams m_seams;
};
