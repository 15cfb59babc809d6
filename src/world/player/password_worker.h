// Password work off the frame thread. An Argon2id hash or verification takes
// milliseconds (password_hash.h), so the frame thread hands each one to a
// worker thread and takes the outcome in a later frame: it never waits for a
// hash, however many clients ask at once.
//
// Jobs are taken in turn by source (the address a request came from): one
// job of each source that has jobs waiting, round and round, each source's
// oldest first. A source with many sockets and a check in flight on each
// therefore delays another source's check by one or two checks, not by all
// of its own.
//
// Threads: the worker thread owns a job from the moment it takes the job off
// the queue until it puts the job, with its outcome, on the finished list;
// before that (Submit) and after it (TakeFinished) the job belongs to the
// thread that submitted it, which is the frame thread in the server. The
// worker touches nothing else: no script value, no database, no packet. The
// two lists are guarded by one mutex, held only to move jobs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One password operation and its outcome.
struct PasswordJob {
  enum Kind : std::uint8_t { VERIFY, HASH };

  Kind kind = VERIFY;
  // Chosen by the caller and handed back with the outcome.
  std::uint64_t tag = 0;
  // Where the request came from (its client's address); jobs of one source
  // take their turn together.
  std::string source;
  // VERIFY: the stored form the password is checked against.
  std::string stored;
  // The password sent by the client; wiped once it has been used.
  std::string password;

  // VERIFY: whether the password opens the stored form.
  bool accepted = false;
  // HASH: the stored form of the password, "" when it could not be made.
  // VERIFY, accepted: the stored form's replacement when the stored one is
  // outdated (a clear row, other work factors), else "".
  std::string hash;
};

class PasswordWorker {
 public:
  PasswordWorker() = default;
  // Stops the thread; jobs not yet done are dropped.
  ~PasswordWorker();
  PasswordWorker(const PasswordWorker&) = delete;
  PasswordWorker& operator=(const PasswordWorker&) = delete;

  // Queues the job; the thread starts with the first job. Each source's jobs
  // are done in the order they were submitted, the sources in turn. False
  // when the thread could not be started (the job is dropped).
  bool Submit(PasswordJob job);
  // The jobs finished since the last call, in the order they finished; never
  // waits for one.
  std::vector<PasswordJob> TakeFinished();
  // Jobs submitted and not yet taken back with TakeFinished.
  std::size_t Outstanding() const;
  // Waits until every submitted job has finished (tests and shutdown only;
  // never called by the frame loop).
  void WaitUntilIdle();
  // Ends the thread after the job in hand; queued and finished jobs are
  // dropped. A later Submit starts a new thread.
  void Stop();

 private:
  void Run();
  // The next job in turn; some job must be queued.
  PasswordJob TakeNext();
  void DropQueued();

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a job was queued, or stop was asked
  std::condition_variable idle_;   // a job finished
  // The queued jobs by source, and the sources that have some in the order
  // of their turns; a source leaves both when its last job is taken.
  std::map<std::string, std::deque<PasswordJob>> queued_;
  std::deque<std::string> turns_;
  std::size_t queuedCount_ = 0;
  std::vector<PasswordJob> finished_;
  std::size_t working_ = 0;        // jobs the thread holds now (0 or 1)
  bool stopping_ = false;
  std::thread thread_;
};

// Does the job's work on the calling thread (the worker calls it for each
// job).
void CarryOutPasswordJob(PasswordJob& job);
