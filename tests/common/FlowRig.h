#pragma once

#include "common/TestSupport.h"
#include "common/TunnelFakes.h"
#include "core/AppState.h"
#include "core/Diagnostics.h"
#include "core/Session.h"
#include "core/UserMessages.h"
#include "tunnel/FetchStateHistory.h"
#include "tunnel/PortMonitor.h"
#include "tunnel/TunnelManager.h"

#include <QDir>
#include <functional>
#include <memory>
#include <vector>

// The parts the connect flow, the takeover and the tunnel manager run on,
// with fakes for the kernel's table, the clock, the page fetcher, the boxes
// and the tunnels. A test's own rig derives from it and adds its flow.
struct FlowRig {
    TestDir dir;
    AppState state;
    Session session;
    FakeTcpTable table;
    FakeWaiter waiter;
    PortMonitor ports { table, waiter };
    FakePageFetcher inet1;
    FetchStateHistory history;
    FakeMessageBoxes boxes;
    Diagnostics diagnostics { boxes };
    // Giving the window back after a message: counted, and a rig may add its own.
    int restores = 0;
    std::function<void()> onRestore;
    UserMessages messages { boxes, [this] {
                               ++restores;
                               if (onRestore)
                                   onRestore();
                           } };
    // Every tunnel made, in order.
    std::vector<FakeTunnel *> made;
    // With this set, a tunnel's port shows in the table from this start on,
    // and a stop takes the rows away; otherwise the test fills the table.
    int listenAtAttempt = 0;
    TunnelManager tunnels { state, session, ports, inet1, history, waiter, diagnostics, messages,
        [this] { return makeTunnel(); } };

    FlowRig()
    {
        state.DataDir = dir.path();
        state.ProfilesDir = dir.file(QStringLiteral("MyPlaces"));
        state.SettingsFile = dir.file(QStringLiteral("settings.ini"));
        QDir().mkpath(state.ProfilesDir);
        state.startPorts = { 40000, 40001 };
        session.webPort = state.startPorts.web;
        inet1.setStateHandler([this](int s) { history.onStateChanged(s); });
    }

    std::unique_ptr<Tunnel> makeTunnel()
    {
        auto tunnel = std::make_unique<FakeTunnel>();
        made.push_back(tunnel.get());
        tunnel->onStart = [this](int port, int attempt) {
            if (listenAtAttempt > 0 && attempt >= listenAtAttempt)
                table.add(static_cast<quint16>(port));
        };
        tunnel->onStop = [this] {
            if (listenAtAttempt > 0)
                table.rows.clear();
        };
        return tunnel;
    }
};
