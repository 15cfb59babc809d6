#include "net/network.h"

int ListenForClients(int) { return 0; }
void NetworkThread(int, const std::atomic<bool>*) {}
void ShutdownNetwork() {}
void DispatchReceivedPackets() {}
