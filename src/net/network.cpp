#include "net/network.h"

int ListenForClients(int) { return -1; }
void NetworkThread(int, const std::atomic<bool>*) {}
void ShutdownNetwork() {}
