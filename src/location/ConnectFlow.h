#pragma once

#include "core/MaskedSecret.h"
#include "location/PCList.h"

#include <QString>
#include <vector>

struct AppState;
struct Session;
class ConnectView;
class Diagnostics;
class FetchStateHistory;
class MessageBoxes;
class PageFetcher;
class PortMonitor;
class TunnelManager;
class UserMessages;
class Waiter;

// "Verbinden": from the location box to a checked web tunnel, then the
// workstation list in the workstation window.
class ConnectFlow {
public:
    struct Services {
        const AppState &state;
        // Written here only: each "Verbinden" starts a new one.
        Session &session;
        PortMonitor &ports;
        TunnelManager &tunnels;
        PageFetcher &inet1;
        Waiter &waiter;
        Diagnostics &diagnostics;
        UserMessages &messages;
        MessageBoxes &boxes;
        ConnectView &view;
    };

    explicit ConnectFlow(Services services);

    void cmdVerbindingMaken_Click();
    void VerbindenDeel2(const MaskedSecret &lvWachtwoord);
    void ShowPCList();

    const std::vector<PCEntry> &PCEntries() const { return m_entries; }
    bool anyCanPowerOn() const { return m_anyCanPowerOn; }

    static QString emptyLocationText();
    static QString noPasswordText();
    static QString noDataText();
    static QString noWorkstationsText();
    static QString noMarkerText();

private:
    quint16 serverPortFallback(const QString &profilePort) const;

    Services m_s;
    std::vector<PCEntry> m_entries;
    bool m_anyCanPowerOn = false;
};
