// Listening socket, network thread and the frame loop's packet intake
// (placeholder: the network layer replaces this file and keeps these names).
#pragma once

#include <atomic>

// Opens the listening socket; its descriptor, or -1 on failure (logged).
int ListenForClients(int port);
// The network thread's body: runs until *quit is set.
void NetworkThread(int listenSocket, const std::atomic<bool>* quit);
// Frees the packets left in both queues and ends the socket layer.
void ShutdownNetwork();
// Called once per frame: takes the packets received since the last frame and
// hands them to the packet handlers.
void DispatchReceivedPackets();
