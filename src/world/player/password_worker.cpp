#include "world/player/password_worker.h"

#include <sodium.h>

#include <system_error>
#include <utility>

#include "world/player/password_hash.h"

namespace {

// A copy of a password kept for a job is no longer needed once it was used.
void Wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(&secret[0], secret.size());
  secret.clear();
}

}  // namespace

void CarryOutPasswordJob(PasswordJob& job) {
  if (job.kind == PasswordJob::HASH) {
    job.hash = HashPassword(job.password);
  } else {
    job.accepted = VerifyPassword(job.stored, job.password);
    job.hash = job.accepted && NeedsUpgrade(job.stored) ? HashPassword(job.password) : std::string();
  }
  Wipe(job.password);
}

PasswordWorker::~PasswordWorker() { Stop(); }

bool PasswordWorker::Submit(PasswordJob job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable()) {
    stopping_ = false;
    try {
      thread_ = std::thread(&PasswordWorker::Run, this);
    } catch (const std::system_error&) {
      Wipe(job.password);
      return false;
    }
  }
  queued_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

std::vector<PasswordJob> PasswordWorker::TakeFinished() {
  std::vector<PasswordJob> done;
  std::lock_guard<std::mutex> lock(mutex_);
  done.swap(finished_);
  return done;
}

std::size_t PasswordWorker::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queued_.size() + working_ + finished_.size();
}

void PasswordWorker::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queued_.empty() && working_ == 0; });
}

void PasswordWorker::Stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (PasswordJob& job : queued_) Wipe(job.password);
    queued_.clear();
    finished_.clear();
    ending.swap(thread_);
    wake_.notify_one();
  }
  if (ending.joinable()) ending.join();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.clear();
  idle_.notify_all();
}

void PasswordWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    PasswordJob job = std::move(queued_.front());
    queued_.pop_front();
    working_ = 1;
    lock.unlock();
    CarryOutPasswordJob(job);
    lock.lock();
    working_ = 0;
    if (!stopping_) finished_.push_back(std::move(job));
    idle_.notify_all();
  }
}
