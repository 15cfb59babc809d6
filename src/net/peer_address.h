// The address each client connected from, for the frame loop's side: the
// network thread notes it when it accepts the client. A socket number goes to
// a new client only once the frame loop has handled the old client's close
// notice (and released the number), so the address read for a current
// connection is that client's own.
//
// Threads: NotePeerAddress on the network thread, PeerAddressOf on any
// thread; one lock, held for a copy of the text.
#pragma once

#include <string>

void NotePeerAddress(int socket, const std::string& ip);
// The dotted IPv4 address noted for the socket; "" when none was.
std::string PeerAddressOf(int socket);
