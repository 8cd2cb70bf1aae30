/*
 * Serves local TCP clients on the Qt event loop, each with its own SimConnection over the one
 * shared SimMachine. readyRead and bytesWritten start a turn through Serve unless one is already
 * queued. A turn that returns Again queues the next with a zero-delay timer, so other clients'
 * events run between turns. Replies pile up in a socket only to kMostUnsent, after which reading
 * pauses until bytesWritten.
 */
#include "tools/sim/sim_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace holvane::sim {
namespace {

struct Client {
    explicit Client(SimMachine& machine) : connection(machine) {}
    SimConnection connection;
    bool turnQueued = false;  // a turn waits on the event loop
};

// One turn of a client's; queues the next when it has more waiting.
void Serve(QTcpSocket* socket, const std::shared_ptr<Client>& client) {
    // A turn queued before the client disconnected finds the socket no longer connected and does
    // nothing.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A client that does not take its replies is not read until it does (bytesWritten).
    if (socket->bytesToWrite() > SimServer::kMostUnsent)
        return;
    const SimConnection::Next next = client->connection.serve(
        [socket](char* into, std::size_t most) {
            const qint64 got = socket->read(into, static_cast<qint64>(most));
            // A read error of -1 counts as no bytes, so serve returns Wait.
            return got > 0 ? static_cast<std::size_t>(got) : std::size_t{0};
        },
        [socket](const std::string& bytes) {
            socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        });
    switch (next) {
        case SimConnection::Next::Wait:
            break;
        case SimConnection::Next::Again:
            // After the events already waiting, the other clients' among them.
            client->turnQueued = true;
            // With the socket as context, the queued turn is dropped if the socket is deleted
            // first.
            QTimer::singleShot(0, socket, [socket, client] {
                client->turnQueued = false;
                Serve(socket, client);
            });
            break;
        case SimConnection::Next::Drop:
            // abort closes at once and discards unsent replies; on Close, disconnectFromHost sends
            // them first and the disconnected signal then deletes the socket.
            socket->abort();
            socket->deleteLater();
            break;
        case SimConnection::Next::Close:
            socket->disconnectFromHost();
            break;
    }
}

}  // namespace

SimServer::SimServer(SimMachine& machine) : m_machine(machine) {
    connect(&m_server, &QTcpServer::newConnection, this, &SimServer::accept);
}

bool SimServer::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

void SimServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Refuses any peer that is not loopback, on top of listening on LocalHost.
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(kReadBuffer);
        // The Client lives as long as the lambdas that capture it: the socket's connections and
        // any queued turn.
        auto client = std::make_shared<Client>(m_machine);
        auto serve = [socket, client] {
            // While a turn is queued, new data does not start an extra one, so a flooding client
            // cannot get turns ahead of the others.
            if (!client->turnQueued)
                Serve(socket, client);
        };
        connect(socket, &QTcpSocket::readyRead, socket, serve);
        connect(socket, &QTcpSocket::bytesWritten, socket, serve);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

}  // namespace holvane::sim
