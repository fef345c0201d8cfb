#pragma once

#include "core/Session.h"
#include "platform/TcpTable.h"

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <set>
#include <vector>

class Waiter;

// One row of the connection table as the sockets window shows it.
struct PortMonitorRow {
    QString localAddress; // "Local IP Address", dotted
    QString localPort; // "Local Port", decimal
    QString remoteAddress; // "Remote IP Address"
    QString remotePort; // "Remote Port"
    QString status; // "Status ", for instance "2( listening )"

    friend bool operator==(const PortMonitorRow &, const PortMonitorRow &) = default;
};

// The sockets window's snapshot of the IPv4 TCP connection table, and the
// rules read from it: which port is free, which one listens, and whose
// listener it is.
//
//   PortMonitor monitor(table, waiter);
//   monitor.takeSnapshot();
//   const LocalPorts ports = monitor.chooseLocalPorts(40000);   // past ports the snapshot holds
//   ... start a tunnel on ports.web ...
//   monitor.refreshAfterPendingEvents();
//   if (monitor.isListening(ports.web)) ...
//
// Only the three snapshot methods read the table again.
class PortMonitor : public QObject {
    Q_OBJECT

public:
    PortMonitor(TcpTableSource &table, Waiter &waiter, QObject *parent = nullptr);

    // The first snapshot, when the program starts (the window's Form_Load).
    void takeSnapshot();
    // Rebuilds the snapshot; an unreadable table leaves it empty (the
    // window's refresh button, Command1_Click).
    void refresh();
    // Rebuilds the snapshot and lets pending events run once, so a tunnel
    // that just started is seen (the window's timer, Timer1_Timer).
    void refreshAfterPendingEvents();

    // Whether some row of the snapshot holds this local port, or an IPv6
    // socket of the snapshot does.
    bool portInList(quint16 port) const;
    // Whether some row of the snapshot listens on the port, whatever other
    // rows (connections, closing ones) it holds.
    bool isListening(quint16 port) const;

    // The RDP end moved up past taken ports, then the web end from the port
    // after it the same way. Uses the snapshot as it is.
    LocalPorts chooseLocalPorts(quint16 rdpStart) const;
    // The first port from this one upwards that the snapshot does not hold;
    // stops at 65535.
    quint16 firstFreePortFrom(quint16 port) const;

    // Whether the snapshot holds a listener that takes connections to
    // 127.0.0.1:port, and every such listener belongs to this uid: another
    // account's listener on our tunnel port must never get the client.
    bool listenerOwnedBy(quint16 port, qint64 uid) const;

    const std::vector<PortMonitorRow> &rows() const { return m_rows; }
    const std::set<quint16> &ipv6LocalPorts() const { return m_ipv6Ports; }

signals:
    void snapshotChanged();

private:
    TcpTableSource &m_table;
    Waiter &m_waiter;
    std::vector<PortMonitorRow> m_rows;
    std::vector<TcpRow> m_tcpRows;
    std::set<quint16> m_ipv6Ports;
};

// "2( listening )"; a number without a name gives "13(  )".
QString TcpStatusText(quint32 state);
// Dotted text of a host-order IPv4 address.
QString DottedAddress(quint32 address);
