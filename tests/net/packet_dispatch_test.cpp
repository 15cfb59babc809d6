// The dispatch of received packets by type, with the network thread running
// over loopback and the test in the frame loop's place.
#include "net/packet_dispatch.h"

#include <gtest/gtest.h>

#include "net/connection_identity.h"
#include "net_test_support.h"

namespace {

using nettest::Bytes;
using nettest::WirePacket;

configStruct PatchSettings() {
  configStruct settings;
  settings.patchServer = "127.0.0.1";
  settings.patchPath = "";
  settings.patchPort = 80;
  return settings;
}

// Runs the dispatch as the frame loop would until the client has count
// bytes or the time-out passes; what arrived.
Bytes DispatchAndRead(const configStruct& settings, int client, std::size_t count) {
  Bytes got;
  const auto deadline = nettest::Clock::now() + std::chrono::seconds(5);
  while (got.size() < count && nettest::Clock::now() < deadline) {
    DispatchReceivedPackets(settings);
    const Bytes more = nettest::ReadBytes(client, count - got.size(), 2);
    got.insert(got.end(), more.begin(), more.end());
  }
  return got;
}

TEST(PacketDispatchTest, PatchRequestIsAnsweredAndServerOnlyTypesAreIgnored) {
  nettest::RunningNetwork network;
  ASSERT_TRUE(network.Listening());
  const configStruct settings = PatchSettings();
  const int client = nettest::ConnectClient(network.Port());
  ASSERT_GE(client, 0);

  const Bytes reply = {0x00, 0x10, 0x02, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0x00, 0x00, 0x00, 0x50};
  // Packets the server only sends, and a script object that is no instance,
  // come first and draw no answer; a payload on the request is ignored.
  nettest::SendAll(client, nettest::Join({WirePacket(2, "x"), WirePacket(25, ""), WirePacket(12, ""),
                                          WirePacket(26, Bytes{0x05, 0, 0, 0x02, 0, 0, 0, 1}),
                                          WirePacket(1, ""), WirePacket(1, "ignored")}));
  EXPECT_EQ(DispatchAndRead(settings, client, 2 * reply.size()), nettest::Join({reply, reply}));
  EXPECT_TRUE(nettest::ReadBytes(client, 1, 50).empty());
  close(client);
}

TEST(PacketDispatchTest, AClientsIdentityEndsWithItsCloseNotice) {
  nettest::RunningNetwork network;
  std::vector<ConnectionId> seen;
  SetReceivedPacketHandler([&](const RawPacket& packet) { seen.push_back(CurrentConnection(packet.socket)); });
  const int client = nettest::ConnectClient(network.Port());
  nettest::SendAll(client, WirePacket(1, ""));
  ASSERT_TRUE(nettest::DispatchUntil([&] { return seen.size() == 1; }));
  const ConnectionId first = seen[0];
  EXPECT_TRUE(IsCurrentConnection(first));

  close(client);
  ASSERT_TRUE(nettest::DispatchUntil([&] { return seen.size() == 2; }));
  // The close notice itself still belongs to the departed client.
  EXPECT_EQ(seen[1].serial, first.serial);
  EXPECT_FALSE(IsCurrentConnection(first));
  EXPECT_TRUE(IsCurrentConnection(CurrentConnection(first.socket)));
}

}  // namespace
