// Process entry, the server run and the shutdown sequence.
//
// ServerMain is main's body. It must be entered before any other thread
// starts (the console signals are blocked first, for every later thread).
#pragma once

#include "core/settings.h"

// The whole process: settings, logs, databases, the run, the shutdown.
// 0 after a normal end; 1 when start-up fails, for help or a refused command
// line, and after -install / -uninstall.
int ServerMain(int argc, char** argv);

// Starts the VM and the world, listens, starts the network and database
// threads and runs the frame loop until ServerQuitFlag is set, then joins the
// threads. 0 after the loop; 1 when a start-up step fails (logged), with
// nothing undone.
int RunServer(configStruct& settings);

// Releases the world, the network, the VM and the databases on the main
// thread, after RunServer has returned 0. Safe on an idle server.
void ShutdownServer();
