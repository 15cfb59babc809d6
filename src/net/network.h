// Listening socket, network thread and packet queues (placeholder: the
// network layer replaces this file).
#pragma once

#include <atomic>

int ListenForClients(int port);
void NetworkThread(int listenSocket, const std::atomic<bool>* quit);
void ShutdownNetwork();
