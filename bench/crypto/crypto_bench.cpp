// Throughput of ChaCha20, SHA-1 and Poly1305 over 64 KiB buffers, beside
// OpenSSL's on the same machine in the same run, with the ratios printed at
// the end (ours / OpenSSL's; 1.0 is as fast).
//
// OpenSSL picks SIMD code paths at start. For its scalar code, run with
//   OPENSSL_ia32cap=0:0 ./crypto_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/poly1305.h"
#include "crypto/sha1.h"

#ifdef ZEL_BENCH_OPENSSL
// SHA1_Transform is the raw compression to compare with; it is deprecated API.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>
#endif

namespace {

// Bytes handled per iteration, and the figure SetBytesProcessed multiplies by. It must stay a
// multiple of 64: the SHA-1 loops step in 64-byte blocks and ChaCha20XorBlocks passes 65536 / 64 =
// 1024 blocks, so any tail would be counted but never processed.
constexpr size_t kSize = 64 * 1024;

// Deterministic contents shared by every benchmark: byte i is (i * 131 + 7) mod 256, so byte 0 is
// 7 and byte 1 is 138.
std::vector<uint8_t> Buffer() {
  std::vector<uint8_t> b(kSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 131 + 7);
  return b;
}

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// A single 12-byte nonce serves both ChaCha20 runs; OpenSSL_ChaCha20 copies it behind a 4-byte
// counter.
const uint8_t kNonce[12] = {0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0};

void Ours_ChaCha20(benchmark::State& state) {
  auto buf = Buffer();
  zel::ChachaState st;
  zel::ChachaKeySetup(&st, kKey);
  zel::ChachaIvSetup(&st, kNonce, nullptr);
  for (auto _ : state) {
    // Encrypts in place with a state that is set up once outside the loop, so no key or IV setup
    // falls inside the timed work.
    zel::ChachaEncryptBytes(&st, buf.data(), buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(Ours_ChaCha20);

void Ours_ChaCha20XorBlocks(benchmark::State& state) {
  auto buf = Buffer();
  zel::ChachaState st;
  zel::ChachaKeySetup(&st, kKey);
  zel::ChachaIvSetup(&st, kNonce, nullptr);
  for (auto _ : state) {
    // The block count is 65536 / 64 = 1024 whole 64-byte blocks, the same span as Ours_ChaCha20.
    zel::ChachaXorBlocks(&st, buf.data(), buf.size() / 64);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(Ours_ChaCha20XorBlocks);

void Ours_SHA1(benchmark::State& state) {
  auto buf = Buffer();
  uint8_t out[20];
  for (auto _ : state) {
    zel::Sha1Context ctx;
    zel::Sha1Init(&ctx);
    // Whole blocks go straight to the block function with no padding step, matching the 1024
    // SHA1_Transform calls in OpenSSL_SHA1.
    for (size_t i = 0; i < kSize; i += 64) zel::Sha1Block(&ctx, buf.data() + i);
    zel::Sha1Output(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(Ours_SHA1);

void Ours_Poly1305(benchmark::State& state) {
  auto buf = Buffer();
  uint8_t tag[16];
  for (auto _ : state) {
    // A one-shot MAC over the whole buffer with kKey as the 32-byte key, so every iteration
    // includes its own setup and finish.
    zel::Poly1305Mac(kKey, buf.data(), buf.size(), tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(Ours_Poly1305);

#ifdef ZEL_BENCH_OPENSSL
void OpenSSL_ChaCha20(benchmark::State& state) {
  auto buf = Buffer();
  uint8_t iv[16] = {0};
  // OpenSSL's ChaCha20 takes a 16-byte IV: a 4-byte block counter, left at zero here, followed by
  // the 12-byte nonce.
  for (int i = 0; i < 12; ++i) iv[4 + i] = kNonce[i];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, kKey, iv);
  int outl = 0;
  for (auto _ : state) {
    // outl is not checked; for this stream cipher the output has the same length as the input.
    EVP_EncryptUpdate(ctx, buf.data(), &outl, buf.data(), int(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(OpenSSL_ChaCha20);

void OpenSSL_SHA1(benchmark::State& state) {
  // The raw compression over whole blocks, as ours is used.
  auto buf = Buffer();
  for (auto _ : state) {
    SHA_CTX c;
    SHA1_Init(&c);
    for (size_t i = 0; i < kSize; i += 64) SHA1_Transform(&c, buf.data() + i);
    // Passing h0 keeps the compression results live, so the loop cannot be dropped.
    benchmark::DoNotOptimize(c.h0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(OpenSSL_SHA1);

void OpenSSL_Poly1305(benchmark::State& state) {
  auto buf = Buffer();
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_POLY1305, nullptr, kKey, 32);
  uint8_t tag[16];
  for (auto _ : state) {
    // A fresh context is created, initialised and freed on every iteration, so OpenSSL's figure
    // pays for the same per-MAC setup as the one-shot call above.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    EVP_DigestSignUpdate(md, buf.data(), buf.size());
    size_t len = sizeof tag;
    EVP_DigestSignFinal(md, tag, &len);
    EVP_MD_CTX_free(md);
    benchmark::DoNotOptimize(tag);
  }
  EVP_PKEY_free(key);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(OpenSSL_Poly1305);
#endif

// Console output as usual, and the bytes per second kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Rates are keyed by benchmark name, such as "Ours_SHA1"; a later run under the same name
      // overwrites the earlier one.
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
  }
  void PrintRatios() const {
    std::printf("\nours / OpenSSL (%s):\n", std::getenv("OPENSSL_ia32cap")
                                                ? "OpenSSL with OPENSSL_ia32cap set"
                                                : "OpenSSL with its default code paths");
    // Pairs results by prefix. A missing partner, as in a build without ZEL_BENCH_OPENSSL, or a
    // zero OpenSSL rate skips that row, so only the header is printed.
    for (const char* name : {"ChaCha20", "SHA1", "Poly1305"}) {
      auto a = rates_.find(std::string("Ours_") + name);
      auto b = rates_.find(std::string("OpenSSL_") + name);
      if (a == rates_.end() || b == rates_.end() || b->second <= 0) continue;
      // For example, 800e6 against 1000e6 bytes/s prints 800.0 vs 1000.0 MB/s with ratio 0.80.
      std::printf("  %-9s %8.1f MB/s vs %8.1f MB/s   ratio %.2f\n", name, a->second / 1e6, b->second / 1e6,
                  a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The reporter must receive the runs so their rates are captured before PrintRatios reads them.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
