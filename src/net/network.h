// Networking: the listening socket, the network thread, the packet queues and
// the frame loop's intake of received packets.
//
// Threads: ListenForClients and ShutdownNetwork run on the main thread, before
// the network thread starts and after it has been joined. NetworkThread is
// the body of the one network thread. DispatchReceivedPackets and
// SetReceivedPacketHandler belong to the thread that runs the frame loop.
// The two sides meet only in the packet queues (net/packet_queue.h).
#pragma once

#include <atomic>
#include <functional>

#include "net/network_thread.h"
#include "net/packet_queue.h"
#include "net/raw_packet.h"

// Nothing to start on this platform; logs "Starting Winsock 2.2" and returns
// false (true would mean failure).
bool StartWinsock();

// Opens the listening socket on port (its low 16 bits) on every local IPv4
// address, with its console lines and port warnings. The socket, or -1 when
// it cannot be created, bound or put to listen (the reason is logged).
int ListenForClients(int port);

// Makes the bind ListenForClients will make and lets the port go again, so
// that a port in use ends the start before the game is loaded. 0 when the
// port is free; -1 when it cannot be bound (reported as ListenForClients
// reports it). The port may still be taken before ListenForClients runs.
int CheckPortIsFree(int port);

// Frees the packets left in both queues and closes the listening socket.
// Call after the network thread has ended.
void ShutdownNetwork();

// Receives every packet taken from the received queue, in arrival order, on
// the frame loop's thread. The packets are freed once the whole batch has been
// handed over; the handler must not throw. A close notice
// (RawPacketKind::ConnectionClosed, a type-0 packet) tells the handler its
// client has gone.
using ReceivedPacketHandler = std::function<void(const RawPacket& packet)>;

// Replaces the handler; an empty handler (the default) drops every packet.
void SetReceivedPacketHandler(ReceivedPacketHandler handler);

// Called once per frame: takes every packet received since the last call and
// hands each to the handler. The first quiet frame after a burst of
// received or outgoing packets gives the memory the burst took back to the
// system. A closed client's socket number is handed back
// to the network thread at the next call, one whole frame after its close
// notice was handled, so that nothing the game sends to the departed client
// during that frame can reach a new client given the same number.
void DispatchReceivedPackets();

// For a dispatch that may keep packets for a later frame: the packets
// received since the last call are moved, in arrival order, onto the end of
// packets, and the socket numbers whose close notices were handled are handed
// back to the network thread, as DispatchReceivedPackets does. The memory of
// a burst that is over goes back once the frame calls HandBackBurstMemory.
void TakeReceivedPackets(RawPacketList& packets);
// At the end of a frame's work (frame loop thread): when the frame found a
// burst over, has the heap's free pages handed back on a thread of the
// platform layer, which works while the frame loop pauses; the frame does
// not wait for it.
void HandBackBurstMemory();
// The close notice of socket has been handled (by whoever took it with
// TakeReceivedPackets): the departed client's identity ends now, and its
// socket number goes back to the network thread at the next take, one whole
// frame later.
void CloseNoticeHandled(int socket);
