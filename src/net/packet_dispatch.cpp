#include "net/packet_dispatch.h"

#include <cstdlib>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/log.h"
#include "net/connection_identity.h"
#include "net/network.h"
#include "net/world_packet_handlers.h"
#include "platform/clock.h"
#include "stream/packet.h"
#include "stream/packet_types.h"

namespace {

// Frame loop thread only: the packets kept for a later frame, a list per
// socket in arrival order, the sockets in the order their oldest kept packet
// arrived (so kept logins go on first come, first served). A socket has a
// list only while it holds packets.
struct KeptPackets {
  int socket;
  RawPacketList packets;
};
std::list<KeptPackets> g_kept;
std::unordered_map<int, std::list<KeptPackets>::iterator> g_keptBySocket;
// Sockets whose close notice has arrived and not yet been handled (it may
// wait behind the client's kept packets): their client has gone.
std::unordered_set<int> g_departing;
int g_share = PACKETS_PER_CLIENT_PER_FRAME;
double g_loginBudgetSeconds = -1.0;  // read from the test hook on first use

double LoginBudgetSeconds() {
  if (g_loginBudgetSeconds < 0.0) {
    const char* hook = std::getenv(LOGIN_BUDGET_MILLISECONDS_VARIABLE);
    const double ms = hook != nullptr ? std::atof(hook) : -1.0;
    g_loginBudgetSeconds = (ms >= 0.0 ? ms : LOGIN_BUDGET_MILLISECONDS) / 1000.0;
  }
  return g_loginBudgetSeconds;
}

// This frame's dispatch so far: packets handled by socket, and the player
// logins handled with the time they took.
struct FrameWork {
  std::unordered_map<int, int> handled;
  int logins = 0;
  double loginSeconds = 0.0;
};

bool IsPlayerLogin(const RawPacket& packet) {
  return packet.kind == RawPacketKind::Data && packet.Type() == PACKET_LOGIN_PLAYER;
}

// A departed client's requests that still wait for work off the frame thread
// are dropped unanswered: none of them is carried out for a client that has
// left, and its close notice never waits behind them.
void DropRequestsIfDeparted(int socket) {
  if (g_departing.count(socket) != 0 && HasRequestInFlight(socket)) DropRequestsOfDepartedClient(socket);
}

// Whether the socket's next packet must wait for a later frame: its share of
// this frame is used up, a request of its client is still being worked on
// (its answer must come first), or it is a player login and this frame's
// logins have used up their time (each costs packets about every player
// online; the first of a frame always goes on).
bool MustWait(const RawPacket& next, FrameWork& work) {
  if (work.handled[next.socket] >= g_share) return true;
  DropRequestsIfDeparted(next.socket);
  if (HasRequestInFlight(next.socket)) return true;
  return IsPlayerLogin(next) && work.logins > 0 && work.loginSeconds >= LoginBudgetSeconds();
}

// The close notices among the packets that arrived: their sockets depart.
// What a departed client asked for and still waits (also a request of a
// packet handled after its notice arrived, its notice kept behind it) is
// dropped before any of it is settled.
void NoteDepartures(const RawPacketList& arrived) {
  for (const RawPacket& packet : arrived) {
    if (packet.kind == RawPacketKind::ConnectionClosed) g_departing.insert(packet.socket);
  }
  for (const int socket : g_departing) DropRequestsIfDeparted(socket);
}

void Handle(const configStruct& settings, const RawPacket& packet, FrameWork& work) {
  ++work.handled[packet.socket];
  if (IsPlayerLogin(packet)) {
    const double start = platform::MonotonicSeconds();
    HandleReceivedPacket(settings, packet);
    ++work.logins;
    work.loginSeconds += platform::MonotonicSeconds() - start;
    return;
  }
  HandleReceivedPacket(settings, packet);
  if (packet.kind == RawPacketKind::ConnectionClosed) {
    g_departing.erase(packet.socket);
    CloseNoticeHandled(packet.socket);
  }
}

void Keep(RawPacket& packet) {
  auto found = g_keptBySocket.find(packet.socket);
  if (found == g_keptBySocket.end()) {
    g_kept.push_back(KeptPackets{packet.socket, {}});
    found = g_keptBySocket.emplace(packet.socket, std::prev(g_kept.end())).first;
  }
  found->second->packets.push_back(std::move(packet));
}

// The kept packets of each socket, oldest first, as far as each may go on.
void HandleKeptPackets(const configStruct& settings, FrameWork& work) {
  for (auto entry = g_kept.begin(); entry != g_kept.end();) {
    RawPacketList& packets = entry->packets;
    while (!packets.empty() && !MustWait(packets.front(), work)) {
      const RawPacket packet = std::move(packets.front());
      packets.pop_front();
      Handle(settings, packet, work);
    }
    if (packets.empty()) {
      g_keptBySocket.erase(entry->socket);
      entry = g_kept.erase(entry);
    } else {
      ++entry;
    }
  }
}

// Nothing a client sends may build a world object (a map, a pawn, an item):
// the value is read in the loader's client mode.
void HandleScriptObject(IncomingPacket& packet) {
  packet.AcceptClientValuesOnly();
  const SquirrelObject value = packet.ReadTaggedValue();
  if (!packet.RefusedClassName().empty()) {
    static RateLimitedLog refused("Refused script objects of classes a client may not send");
    refused.Write("Refused a script object from socket " + std::to_string(packet.Socket()) + ": class " +
                      packet.RefusedClassName() + " may not be sent by a client",
                  LOG_WARNING);
    return;
  }
  if (value.GetType() == OT_INSTANCE) QueueIncomingPacket(packet.Connection(), value);
}

}  // namespace

void SendPatchInfo(const configStruct& settings, const IncomingPacket& request) {
  Packet reply(PACKET_PATCH_INFO, DEFAULT_SAVER_CAPACITY);
  reply.WriteStdString(settings.patchServer);
  reply.WriteStdString(settings.patchPath);
  reply.WriteU16(static_cast<std::uint16_t>(settings.patchPort));
  reply.Send(request.Connection());
}

void HandleReceivedPacket(const configStruct& settings, const RawPacket& raw) {
  // The packet's own client, even if its number is reused later.
  IncomingPacket packet(raw, CurrentConnection(raw.socket));
  // Only the network thread's notice says the client has gone; a packet of
  // type 0 sent by a client is an unknown packet like any other.
  if (raw.kind == RawPacketKind::ConnectionClosed) {
    HandleLogout(packet.Connection(), true);
    HandleAccountSessionEnd(packet.Connection(), true);
    return;
  }
  switch (packet.GetType()) {
    case PACKET_LOGOUT:
      HandleLogout(packet.Connection(), false);
      HandleAccountSessionEnd(packet.Connection(), false);
      break;
    case PACKET_PATCH_INFO_REQUEST:
      SendPatchInfo(settings, packet);
      break;
    case PACKET_CREATE_ACCOUNT:
      HandleCreateAccount(packet);
      break;
    case PACKET_LOGIN_ACCOUNT:
      HandleLoginAccount(packet);
      break;
    case PACKET_CREATE_PLAYER:
      HandleCreatePlayer(packet);
      break;
    case PACKET_LOGIN_PLAYER:
      HandleLoginPlayer(packet);
      break;
    case PACKET_DELETE_PLAYER:
      HandleDeletePlayer(packet);
      break;
    case PACKET_SCRIPT_OBJECT:
      HandleScriptObject(packet);
      break;
    default:
      break;
  }
}

int DispatchReceivedPackets(const configStruct& settings) {
  RawPacketList arrived;
  TakeReceivedPackets(arrived);
  NoteDepartures(arrived);
  SettleFinishedRequests();
  FrameWork work;
  HandleKeptPackets(settings, work);
  for (RawPacket& packet : arrived) {
    // Behind the packets it already has kept, or kept itself.
    if (g_keptBySocket.count(packet.socket) != 0 || MustWait(packet, work)) {
      Keep(packet);
    } else {
      Handle(settings, packet, work);
    }
  }
  return 0;
}

std::size_t KeptPacketCount() {
  std::size_t count = 0;
  for (const KeptPackets& entry : g_kept) count += entry.packets.size();
  return count;
}

void FreeKeptPackets() {
  g_kept.clear();
  g_keptBySocket.clear();
  g_departing.clear();
}

void SetPacketsPerClientPerFrame(int share) { g_share = share > 0 ? share : PACKETS_PER_CLIENT_PER_FRAME; }

void SetLoginBudgetMilliseconds(double ms) { g_loginBudgetSeconds = (ms >= 0.0 ? ms : LOGIN_BUDGET_MILLISECONDS) / 1000.0; }
