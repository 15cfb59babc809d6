// The vok_server executable.
#include "server/server.h"

int main(int argc, char** argv) { return ServerMain(argc, argv); }
