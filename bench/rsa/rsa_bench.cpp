// Costs of the RSA operations with the 4096-bit key of the test fixtures.
#include <benchmark/benchmark.h>

#include "openssl_fixtures.h"
#include "rsa/rsaservice.h"

namespace {

// One RsaService, built on its first call and then shared by all five benchmarks below.
zel::RsaService& Service() {
  static zel::RsaService s;
  return s;
}

void BM_Sign4096(benchmark::State& state) {
  std::string sig;
  // sig lives outside the loop, so each iteration's signature is written into the same string.
  for (auto _ : state) Service().RsaSignString(rsafx::kPriv4096, rsafx::kMsgSha1Hex, sig);
}
BENCHMARK(BM_Sign4096)->Unit(benchmark::kMillisecond);

// Checks the fixture signature against the fixture message with the public key; DoNotOptimize
// keeps the otherwise unused result from being dropped.
void BM_Verify4096(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        Service().RsaVerifyString(rsafx::kPub4096, rsafx::kMsgSha1Hex, rsafx::kSig4096Sha1Hex));
}
BENCHMARK(BM_Verify4096)->Unit(benchmark::kMillisecond);

void BM_Encrypt4096(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Service().RsaEncryptString(rsafx::kPub4096, "", rsafx::kMsgKey64));
}
BENCHMARK(BM_Encrypt4096)->Unit(benchmark::kMillisecond);

void BM_Decrypt4096(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Service().RsaDecryptString(rsafx::kPriv4096, rsafx::kCt4096Key64));
}
BENCHMARK(BM_Decrypt4096)->Unit(benchmark::kMillisecond);

void BM_MakeKey4096(benchmark::State& state) {
  // The key strings are reused across iterations, each run writing the new pair over the last.
  std::string priv, pub;
  for (auto _ : state) Service().MakeRsaKey(4096, priv, pub, "");
}
// Fixes the count at five instead of letting the library choose it from the measured time.
BENCHMARK(BM_MakeKey4096)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
