/*
 * Runs password hashing and checking on one worker thread that the first Submit starts. Submit
 * queues each job under its source and wakes Run, which takes jobs in turn through TakeNext,
 * carries each one out with the mutex released, and appends it to finished_ for TakeFinished to
 * collect. Every list and counter is guarded by mutex_, and working_ counts the job in hand so
 * that Outstanding and WaitUntilIdle still see it. Stop wipes and drops queued jobs, drops
 * finished ones and joins the thread outside the lock; a later Submit starts a fresh thread.
 */
#include "world/player/password_worker.h"

#include <sodium.h>

#include <system_error>
#include <utility>

#include "world/player/password_hash.h"

namespace {

// A copy of a password kept for a job is no longer needed once it was used.
void Wipe(std::string& secret) {
  // The characters are zeroed in place first, because clear only sets the length to zero;
  // &secret[0] is taken only when the string is non-empty.
  if (!secret.empty()) sodium_memzero(&secret[0], secret.size());
  secret.clear();
}

}  // namespace

void CarryOutPasswordJob(PasswordJob& job) {
  if (job.kind == PasswordJob::HASH) {
    job.hash = HashPassword(job.password);
  } else {
    job.accepted = VerifyPassword(job.stored, job.password);
    // A replacement is hashed only after a successful check against an outdated stored form;
    // otherwise hash is set to "", so it never keeps an earlier value.
    job.hash = job.accepted && NeedsUpgrade(job.stored) ? HashPassword(job.password) : std::string();
  }
  Wipe(job.password);
}

PasswordWorker::~PasswordWorker() { Stop(); }

bool PasswordWorker::Submit(PasswordJob job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // stopping_ is reset before the new thread starts, or Run would see the previous Stop and return
  // at once.
  if (!thread_.joinable()) {
    stopping_ = false;
    try {
      thread_ = std::thread(&PasswordWorker::Run, this);
    } catch (const std::system_error&) {
      Wipe(job.password);
      return false;
    }
  }
  std::deque<PasswordJob>& jobs = queued_[job.source];
  // A source joins turns_ only when it had nothing queued, so a waiting source keeps its place.
  // With A1, A2, A3 and B1 all queued before the worker takes one, the order is A1, B1, A2, A3.
  if (jobs.empty()) turns_.push_back(job.source);
  jobs.push_back(std::move(job));
  ++queuedCount_;
  wake_.notify_one();
  return true;
}

PasswordJob PasswordWorker::TakeNext() {
  // turns_ must not be empty, and every source in it has a non-empty deque in queued_; find is
  // therefore never end().
  const std::string source = std::move(turns_.front());
  turns_.pop_front();
  const auto jobs = queued_.find(source);
  PasswordJob job = std::move(jobs->second.front());
  jobs->second.pop_front();
  --queuedCount_;
  if (jobs->second.empty()) {
    queued_.erase(jobs);
  } else {
    turns_.push_back(source);  // its next job waits for the others' turns
  }
  return job;
}

void PasswordWorker::DropQueued() {
  for (auto& entry : queued_) {
    for (PasswordJob& job : entry.second) Wipe(job.password);
  }
  queued_.clear();
  turns_.clear();
  queuedCount_ = 0;
}

std::vector<PasswordJob> PasswordWorker::TakeFinished() {
  std::vector<PasswordJob> done;
  std::lock_guard<std::mutex> lock(mutex_);
  done.swap(finished_);
  return done;
}

std::size_t PasswordWorker::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queuedCount_ + working_ + finished_.size();
}

void PasswordWorker::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queuedCount_ == 0 && working_ == 0; });
}

void PasswordWorker::Stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    DropQueued();
    finished_.clear();
    ending.swap(thread_);
    wake_.notify_one();
  }
  // The join happens after the lock is released, because Run needs mutex_ to finish its job in
  // hand and to see stopping_.
  if (ending.joinable()) ending.join();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.clear();
  idle_.notify_all();
}

void PasswordWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || queuedCount_ != 0; });
    if (stopping_) return;
    PasswordJob job = TakeNext();
    working_ = 1;
    // The slow hash runs unlocked, so Submit, TakeFinished and Outstanding never wait for it.
    lock.unlock();
    CarryOutPasswordJob(job);
    lock.lock();
    working_ = 0;
    // If Stop came during the work, the result is dropped here rather than handed back.
    if (!stopping_) finished_.push_back(std::move(job));
    idle_.notify_all();
  }
}
