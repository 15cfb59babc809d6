// Received-packet dispatch: once per frame, the packets the network thread
// received go, in arrival order, to the handler of their type; the patch
// information request (packet 1) is answered here with packet 2. The account,
// player and script-object handlers belong to the game world
// (net/world_packet_handlers.h).
//
// Each client gets a fair share of a frame: at most
// PACKETS_PER_CLIENT_PER_FRAME of its packets are handled per frame, and the
// rest are kept, in order, for the next frames. A client whose request waits
// for work off the frame thread (a password check) has its later packets
// kept too, whatever their type, until that request is answered: its
// requests are answered in the order it sent them. Only the network thread's
// close notice (the record's kind) tells that a client has gone; once it has
// arrived, whatever that client asked for and still waits (a password check,
// a held player request, a creation) is dropped unanswered, so the client's
// kept packets and the notice go on at once. Player logins (each
// sends packets to and about every player online) share a time budget per
// frame, all clients together: once this frame's logins took
// LOGIN_BUDGET_MILLISECONDS, further logins and their clients' later packets
// are kept for the next frame, first come first served; the first login of a
// frame always goes on. Kept packets stay the
// records the network thread made (moved, never copied), owned here until
// they are handled; a socket's kept packets come before anything it sends
// later. Packets of different clients may be handled in another order than
// they arrived in, never those of one client.
//
// A separate library beside the network layer: it reads packets through the
// stream classes, which themselves send through the network layer's queues.
// Frame loop thread only.
#pragma once

#include "core/settings.h"
#include "net/raw_packet.h"

class IncomingPacket;

// A client's share of one frame, in packets.
constexpr int PACKETS_PER_CLIENT_PER_FRAME = 64;
// The time one frame may spend on player logins, all clients together.
constexpr double LOGIN_BUDGET_MILLISECONDS = 35.0;
// Test hook: an environment variable that, when it holds a number of
// milliseconds (0 or more), replaces LOGIN_BUDGET_MILLISECONDS.
constexpr const char* LOGIN_BUDGET_MILLISECONDS_VARIABLE = "VOK_LOGIN_BUDGET_MILLISECONDS";

// Settles the requests whose work off the frame thread has finished, handles
// the kept packets that may go on now, then the packets received since the
// last frame. Always 0.
int DispatchReceivedPackets(const configStruct& settings);
// Packets kept for a later frame, all clients together.
std::size_t KeptPacketCount();
// Frees the kept packets (shutdown).
void FreeKeptPackets();
// Tests: a smaller share per client and frame; 0 or less restores the
// default.
void SetPacketsPerClientPerFrame(int share);
// Tests: another login budget per frame; less than 0 restores the default.
void SetLoginBudgetMilliseconds(double ms);
// One received packet: a close notice, or a client's packet by its type byte;
// unknown and server-only types (type 0 from a client among them) are
// ignored.
void HandleReceivedPacket(const configStruct& settings, const RawPacket& raw);
// Packet 2 to the request's connection: patch server and path as strings,
// then the patch port as a u16.
void SendPatchInfo(const configStruct& settings, const IncomingPacket& request);
