// What one account login's password check costs: a verification of a stored
// hash at the server's work factors, and the hash made when an account is
// created or a clear row upgraded (both run on the password worker, never on
// the frame thread; the goal is well under 10 ms). Beside them, what the
// check's work area costs: libsodium maps and populates it afresh for every
// check and takes none from its caller, so its share is measured here.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include "world/player/password_hash.h"

namespace {

void BM_VerifyStoredHash(benchmark::State& state) {
  const std::string stored = HashPassword("correct horse");
  for (auto _ : state) benchmark::DoNotOptimize(VerifyPassword(stored, "correct horse"));
}
BENCHMARK(BM_VerifyStoredHash)->Unit(benchmark::kMillisecond);

void BM_HashNewPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HashPassword("correct horse"));
}
BENCHMARK(BM_HashNewPassword)->Unit(benchmark::kMillisecond);

// The work area as libsodium gets it for each check: mapped with its pages
// populated, then unmapped.
void BM_WorkAreaAllocation(benchmark::State& state) {
  for (auto _ : state) {
    void* area = mmap(nullptr, PASSWORD_HASH_MEMORY_BYTES, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (area == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    benchmark::DoNotOptimize(area);
    munmap(area, PASSWORD_HASH_MEMORY_BYTES);
  }
}
BENCHMARK(BM_WorkAreaAllocation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
