#pragma once

#include <QObject>
#include <QTcpServer>

#include "tools/sim/sim_protocol.h"

namespace holvane::sim {

// Accepts clients on 127.0.0.1 only and gives each a connection of the protocol. Clients are
// served in turns on the event loop: each turn of a client answers a bounded part of what it
// sent, and a client with more waiting is served again only after the others had their turn.
class SimServer : public QObject {
public:
    // Bytes of a client's that Qt keeps; more wait in the system until these are handled.
    static constexpr qint64 kReadBuffer = 64 * 1024;
    // Replies a client has not taken yet beyond which it is not read until it takes them.
    static constexpr qint64 kMostUnsent = 64 * 1024;

    explicit SimServer(SimMachine& machine);

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept();

    SimMachine& m_machine;
    QTcpServer m_server;
};

}  // namespace holvane::sim
