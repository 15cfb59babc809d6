/*
 * Runs a callable on a thread of its own whose stack is kCompileStackBytes, blocks the caller
 * until that thread ends, and rethrows on the caller any exception the callable threw. A
 * thread-local flag marks that thread, so a nested call runs its work in place instead of starting
 * another thread.
 */
#include "compile_stack.h"

#include <pthread.h>

#include <exception>

namespace vok::engine::front {

namespace {

// Set only on the spawned thread and never cleared, so it stays true for the whole compile job.
thread_local bool t_on_compile_stack = false;

struct Job {
  const std::function<void()>* work;
  std::exception_ptr failure;
};

void* RunJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  t_on_compile_stack = true;
  try {
    (*job->work)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool RunOnCompileStack(const std::function<void()>& work) {
  if (t_on_compile_stack) {
    work();
    return true;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  Job job{&work, nullptr};
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kCompileStackBytes) == 0 &&
                 pthread_create(&thread, &attr, RunJob, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return true;
}

}  // namespace vok::engine::front
