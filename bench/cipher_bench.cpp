// Page decryption per cipher id: a 4056-byte page data area (4096-byte page
// less its 40-byte header) decrypted with a cipher keyed once, against the
// bare block function of the id applied to the same bytes block by block, and
// against keying afresh for every page. Prints MB/s and the ratios; the aim is
// keyed-once within 1.5x of the bare block function.
#include <benchmark/benchmark.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/rijndael.h>
#include <crypto++/square.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/crypto/cipher.h"
#include "engine/crypto/cipher_3tdes.h"
#include "engine/crypto/cipher_twofish.h"
#include "engine/crypto/keyed_cipher.h"

namespace {

constexpr std::size_t kPageData = 4056;
constexpr const char* kPassword = "benchmark password";
constexpr int kBlockSizes[8] = {16, 16, 8, 24, 8, 16, 16, 16};

std::vector<std::uint8_t> PageBytes() {
  std::vector<std::uint8_t> page(kPageData);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return page;
}

// The bare decryption block function of an id: the library's, or ours for ids 3, 5 and 6.
struct RawBlockFunction {
  std::unique_ptr<CryptoPP::BlockTransformation> library_decrypt, library_encrypt;
  std::unique_ptr<mvr::crypto::TCipher> ours;

  void Decrypt(std::uint8_t* block) const {
    if (ours) {
      ours->DecryptBlock(block);
    } else {
      library_decrypt->ProcessBlock(block);
    }
  }
  void Encrypt(std::uint8_t* block) const {
    if (ours) {
      ours->EncryptBlock(block);
    } else {
      library_encrypt->ProcessBlock(block);
    }
  }
};

template <class Algorithm>
void KeyLibrary(RawBlockFunction& raw, std::size_t key_length) {
  std::vector<std::uint8_t> key(key_length, 0x5A);
  raw.library_decrypt = std::make_unique<typename Algorithm::Decryption>(key.data(), key_length);
  raw.library_encrypt = std::make_unique<typename Algorithm::Encryption>(key.data(), key_length);
}

RawBlockFunction MakeRaw(int id) {
  RawBlockFunction raw;
  std::vector<std::uint8_t> key(32, 0x5A);
  switch (id) {
    case 0:
      KeyLibrary<CryptoPP::Rijndael>(raw, 16);
      break;
    case 1:
      KeyLibrary<CryptoPP::Rijndael>(raw, 32);
      break;
    case 2:
      KeyLibrary<CryptoPP::DES>(raw, 8);
      break;
    case 4:
      KeyLibrary<CryptoPP::Blowfish>(raw, 32);
      break;
    case 7:
      KeyLibrary<CryptoPP::Square>(raw, 16);
      break;
    case 3:
      raw.ours = std::make_unique<mvr::crypto::TCipher_3TDES>();
      raw.ours->SetupKey(key.data(), 16, nullptr);
      break;
    default:
      raw.ours = std::make_unique<mvr::crypto::TCipher_Twofish>();
      raw.ours->SetupKey(key.data(), id == 5 ? 16 : 32, nullptr);
      break;
  }
  return raw;
}

void BM_KeyedOnce(benchmark::State& state) {
  const auto id = static_cast<std::uint8_t>(state.range(0));
  const mvr::KeyedCipher keyed(id, kPassword);
  auto page = PageBytes();
  for (auto _ : state) {
    keyed.DecryptInPlace(page.data(), static_cast<std::int32_t>(page.size()));
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageData));
}

void BM_RawBlock(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  const auto block = static_cast<std::size_t>(kBlockSizes[id]);
  const RawBlockFunction raw = MakeRaw(id);
  auto page = PageBytes();
  std::uint8_t tail[24] = {};
  for (auto _ : state) {
    std::size_t at = 0;
    for (; at + block <= page.size(); at += block) raw.Decrypt(page.data() + at);
    // The final partial block costs one block encryption.
    if (at < page.size()) raw.Encrypt(tail);
    benchmark::DoNotOptimize(page.data());
    benchmark::DoNotOptimize(tail);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageData));
}

void BM_FreshKeyPerPage(benchmark::State& state) {
  const auto id = static_cast<std::uint8_t>(state.range(0));
  auto page = PageBytes();
  for (auto _ : state) {
    mvr::DecryptBufferInPlace(id, page.data(), static_cast<std::int32_t>(page.size()), kPassword);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageData));
}

// The three ways side by side for each id, so that they share the machine's load;
// the ratios take the median of the repetitions.
void RegisterAll() {
  for (int id = 0; id < 8; ++id) {
    for (auto [name, function] :
         {std::pair{"BM_KeyedOnce", &BM_KeyedOnce}, std::pair{"BM_RawBlock", &BM_RawBlock},
          std::pair{"BM_FreshKeyPerPage", &BM_FreshKeyPerPage}}) {
      benchmark::RegisterBenchmark(name, function)
          ->Arg(id)
          ->MinTime(0.1)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
}

// Keeps the console output and remembers the seconds per page of every run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.iterations <= 0) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      seconds_[run.run_name.function_name + "/" + run.run_name.args] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  void PrintRatios() const {
    std::printf("\n%-4s %-13s %12s %12s %12s %14s %14s\n", "id", "cipher", "keyed MB/s", "raw MB/s",
                "fresh MB/s", "keyed/raw", "fresh/keyed");
    bool all_within = true;
    for (int id = 0; id < 8; ++id) {
      // Built by appending: "/" + a temporary makes GCC 12 at -O3 warn about a
      // memcpy overlap that cannot happen.
      std::string suffix = "/";
      suffix += std::to_string(id);
      auto keyed = Find("BM_KeyedOnce" + suffix), raw = Find("BM_RawBlock" + suffix),
           fresh = Find("BM_FreshKeyPerPage" + suffix);
      if (keyed <= 0 || raw <= 0 || fresh <= 0) continue;
      const double ratio = keyed / raw;
      all_within = all_within && ratio <= 1.5;
      std::printf("%-4d %-13s %12.1f %12.1f %12.1f %13.2fx %13.1fx%s\n", id,
                  std::string(mvr::CipherName(static_cast<std::uint8_t>(id))).c_str(), MBps(keyed), MBps(raw),
                  MBps(fresh), ratio, fresh / keyed, ratio <= 1.5 ? "" : "  over 1.5x");
    }
    std::printf("keyed/raw: time per page keyed once over the bare block function (target <= 1.5x): %s\n",
                all_within ? "all within" : "NOT all within");
  }

 private:
  double Find(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }
  static double MBps(double seconds_per_page) { return kPageData / seconds_per_page / 1e6; }

  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
