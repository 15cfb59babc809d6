// The server clock: seconds since program start on the monotonic clock.
//
// Scripts receive it in onInit and onTick; the scheduler, the map unload
// countdown and the deferred frees measure time with it. Thread-safe.
#pragma once

// Seconds since the program started (the start is taken during static
// initialisation, before main runs).
double GetSecondsSinceStart();

// A restartable stopwatch on the monotonic clock.
class Timer {
 public:
  Timer();
  void Restart();
  double ElapsedSeconds() const;

 private:
  double start_;
};
