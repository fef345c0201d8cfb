#include "app/QtProgram.h"

#include "app/QtConnectView.h"
#include "core/Diagnostics.h"
#include "core/EventLoopWaiter.h"
#include "core/QtMessageBoxes.h"
#include "core/UserMessages.h"
#include "location/QtComboLists.h"
#include "location/Startup.h"
#include "location/ConnectFlow.h"
#include "location/Switches.h"
#include "location/frmConnectPCList.h"
#include "location/frmPassword.h"
#include "platform/DataFolder.h"
#include "platform/InstanceLock.h"
#include "platform/TcpTable.h"
#include "takeover/frmConnectRDP.h"
#include "tunnel/FetchStateHistory.h"
#include "tunnel/PortMonitor.h"
#include "tunnel/NetworkModule.h"
#include "tunnel/Tunnel.h"
#include "tunnel/TunnelManager.h"
#include "tunnel/frmSockets.h"

#include <QComboBox>
#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

// The update check arrives with the update subsystem; until then start-up
// goes on as after a check that found nothing to do.
bool updateCheckNotAvailableYet()
{
    return false;
}

} // namespace

Program::Program(ProgramSeams seams)
    : m_seams(std::move(seams))
{
    m_main = std::make_unique<frmConnectPCList>();
    if (m_seams.boxes) {
        m_boxes = m_seams.boxes;
    } else {
        m_ownBoxes = std::make_unique<QtMessageBoxes>([this]() -> QWidget * {
            return m_main && m_main->isVisible() ? m_main.get() : nullptr;
        });
        m_boxes = m_ownBoxes.get();
    }
    TcpTableSource *tcpTable = m_seams.tcpTable;
    if (!tcpTable) {
        m_ownTcpTable = std::make_unique<SystemTcpTable>();
        tcpTable = m_ownTcpTable.get();
    }
    m_waiter = std::make_unique<EventLoopWaiter>();
    m_diagnostics = std::make_unique<Diagnostics>(*m_boxes);
    m_instanceLock = std::make_unique<InstanceLock>(
        m_seams.instanceLockPath.isEmpty() ? InstanceLock::defaultPath() : m_seams.instanceLockPath);
    m_ports = std::make_unique<PortMonitor>(*tcpTable, *m_waiter);
    m_messages = std::make_unique<UserMessages>(*m_boxes, [this] { m_main->setReady(); });

    m_history = std::make_unique<FetchStateHistory>();
    m_network = std::make_unique<NetworkModule>(m_seams.networkModuleDir.isEmpty()
                                                    ? QCoreApplication::applicationDirPath()
                                                    : m_seams.networkModuleDir);
    m_inet1 = std::make_unique<LazyPageFetcher>([this] { return m_network->createPageFetcher(); });
    m_inet1->setStateHandler([this](int state) { m_history->onStateChanged(state); });
    TunnelManager::TunnelFactory factory = [this]() -> std::unique_ptr<Tunnel> {
        if (m_seams.makeTunnel)
            return m_seams.makeTunnel(m_state);
        return m_network->createTunnel(m_state.DataDir);
    };
    m_tunnels = std::make_unique<TunnelManager>(m_state, *m_ports, *m_inet1, *m_history, *m_waiter,
                                                *m_diagnostics, *m_messages, std::move(factory));
    m_view = std::make_unique<QtConnectView>(
        *m_main, [this]() -> frmConnectRDP & { return workstationWindow(); },
        [this]() -> frmPassword & { return passwordWindow(); }, *m_waiter);
    m_connect = std::make_unique<ConnectFlow>(ConnectFlow::Services {m_state, *m_ports, *m_tunnels, *m_inet1,
                                                                     *m_waiter, *m_diagnostics, *m_messages,
                                                                     *m_boxes, *m_view});

    m_main->onClose = [this] { endProgram(); };
    connect(m_main.get(), &frmConnectPCList::verbindenClicked, this, [this] { m_connect->cmdVerbindingMaken_Click(); });
    connect(m_main.get(), &frmConnectPCList::cornerDoubleClicked, this,
            [this] { socketsWindow().showBeside(m_main.get()); });
}

Program::~Program() = default;

// Windows other than the main window are made when first needed: start-up
// stays as quick as the main window alone.
frmConnectRDP &Program::workstationWindow()
{
    if (!m_workstations) {
        m_workstations = std::make_unique<frmConnectRDP>();
        connect(m_workstations.get(), &frmConnectRDP::verversenClicked, this, [this] {
            m_workstations->hide();
            m_main->SearchProgressBar()->resize(0, m_main->SearchProgressBar()->height());
            m_main->show();
        });
        connect(m_workstations.get(), &frmConnectRDP::sluitenClicked, this, [this] { endProgram(); });
        m_workstations->onCloseBox = [this] { exitNow(); };
    }
    return *m_workstations;
}

frmPassword &Program::passwordWindow()
{
    if (!m_password)
        m_password = std::make_unique<frmPassword>(m_main.get());
    return *m_password;
}

frmSockets &Program::socketsWindow()
{
    if (!m_sockets)
        m_sockets = std::make_unique<frmSockets>(*m_ports);
    return *m_sockets;
}

bool Program::start(const QStringList &arguments)
{
    const DataFolderChoice folders = m_seams.dataFolderCandidates.isEmpty()
        ? ChooseDataFolders()
        : DataFolderChoice {m_seams.dataFolderCandidates, {}};
    StartupSeams seams {
        *m_boxes,
        *m_diagnostics,
        *m_instanceLock,
        *m_ports,
        &updateCheckNotAvailableYet,
        [this](const QString &folder) { ListProfiles(folder, m_main->cboProfiles()); },
        [this](const QString &text) { m_main->cboProfiles()->setEditText(text); },
        folders.candidates,
        folders.refused,
    };
    Startup startup(m_state, std::move(seams));
    m_main->SearchProgressBar()->resize(0, m_main->SearchProgressBar()->height());
    const StartupOutcome outcome = startup.Init(CommandLineText(arguments));
    if (outcome != StartupOutcome::Ready) {
        m_diagnostics->DebugMessage(QStringLiteral("Init UNsuccessfull"), false);
        if (m_seams.exitProgram)
            m_seams.exitProgram(0);
        else
            ::_exit(0);
        return false;
    }
    m_diagnostics->DebugMessage(QStringLiteral("Init successfull"), false);
    m_main->show();
    return true;
}

void Program::endProgram()
{
    m_tunnels->CloseTunnel(m_tunnels->WebTunnel());
    m_tunnels->CloseTunnel(m_tunnels->RDPTunnel());
    exitNow();
}

void Program::exitNow()
{
    if (m_sockets)
        m_sockets->hide();
    if (m_workstations)
        m_workstations->hide();
    m_main->hide();
    if (m_seams.exitProgram) {
        m_seams.exitProgram(0);
        return;
    }
    std::fflush(nullptr);
    // At once: no window event runs after this, whatever flow was waiting.
    ::_exit(0);
}
