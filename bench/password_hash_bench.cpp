// What one account login's password check costs the frame: a verification
// of a stored hash at the server's work factors, and the hash made when an
// account is created or a clear row upgraded. The goal is well under 10 ms.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
