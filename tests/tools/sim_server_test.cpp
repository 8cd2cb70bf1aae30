#include "tools/sim/sim_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

namespace holvane::sim {
namespace {

// The server and its clients on one event loop, driven by the test.
class SimServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen(0));
        // Something happens on every round of the loop, so no round waits for ever.
        tick.start(10);
    }

    // A client connected to the server; its answers collect in received.
    QTcpSocket* connectClient(QByteArray* received) {
        auto* socket = new QTcpSocket(&owner);
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket, received] { received->append(socket->readAll()); });
        socket->connectToHost(QHostAddress::LocalHost, server.port());
        return socket;
    }

    // Runs the event loop until done says so, for a bounded number of rounds.
    bool runUntil(const std::function<bool()>& done, int rounds = 20000) {
        for (int round = 0; round < rounds; ++round) {
            if (done())
                return true;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return done();
    }

    int argc = 1;
    char name[16] = "sim_server_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    SimMachine machine;
    SimServer server{machine};
    QObject owner;  // the clients
    QTimer tick;
};

TEST_F(SimServerTest, AFloodingClientHoldsUpNoOtherAndIsStillServed) {
    QByteArray flooderGot;
    QTcpSocket* flooder = connectClient(&flooderGot);
    // Megabytes of empty lines, then a line to answer.
    flooder->write(QByteArray(2 * 1024 * 1024, '\n') + "hello EMC flood 1.0\n");

    QByteArray politeGot;
    QTcpSocket* polite = connectClient(&politeGot);
    polite->write("hello EMC polite 1.0\n");
    ASSERT_TRUE(runUntil([&] { return politeGot.contains("HELLO ACK"); }));
    // Answered while the flood was still being worked through.
    EXPECT_FALSE(flooderGot.contains("HELLO ACK"));

    ASSERT_TRUE(runUntil([&] { return flooderGot.contains("HELLO ACK"); }));
    EXPECT_EQ(flooder->state(), QAbstractSocket::ConnectedState);
}

TEST_F(SimServerTest, ALineWithoutEndDropsOnlyItsClient) {
    QByteArray endlessGot;
    QTcpSocket* endless = connectClient(&endlessGot);
    endless->write(QByteArray(SimConnection::kLongestLine + 1000, 'x'));

    QByteArray politeGot;
    QTcpSocket* polite = connectClient(&politeGot);
    polite->write("hello EMC polite 1.0\n");
    ASSERT_TRUE(runUntil([&] {
        return endless->state() == QAbstractSocket::UnconnectedState &&
               politeGot.contains("HELLO ACK");
    }));
    EXPECT_TRUE(endlessGot.isEmpty());

    polite->write("get estop\n");
    ASSERT_TRUE(runUntil([&] { return politeGot.contains("ESTOP OFF\r\n"); }));
    EXPECT_EQ(polite->state(), QAbstractSocket::ConnectedState);
}

}  // namespace
}  // namespace holvane::sim
