// Comparing two 30-character text keys through the locale collation: the
// single-byte text decoded with each code page first, against the floor of
// the same comparison of text already in UTF-16 (CompareWide). The decoding
// of ISO-8859-1 and CP936 goes through tables; UTF-8 goes through the ICU
// converter, one character at a time under its lock.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/code_page.h"
#include "engine/core/index/locale_collation.h"

namespace mvr {
namespace {

struct Keys {
  const char* code_page;
  std::string a;
  std::string b;
};

// Keys that differ in their last character only, so the whole text is read.
const Keys& KeysFor(int which) {
  static const Keys keys[] = {
      {"ISO-8859-1", std::string(29, 'e') + "a", std::string(29, 'e') + "b"},
      {"CP936",
       [] {
         std::string s;
         for (int i = 0; i < 15; ++i) s += "\xD6\xD0";
         return s;
       }() +
           "a",
       [] {
         std::string s;
         for (int i = 0; i < 15; ++i) s += "\xD6\xD0";
         return s;
       }() +
           "b"},
      {"UTF-8", std::string(29, 'e') + "a", std::string(29, 'e') + "b"},
  };
  return keys[which];
}

void BM_CompareNarrow(benchmark::State& state) {
  const Keys& keys = KeysFor(static_cast<int>(state.range(0)));
  const TMVRLocaleCollation& collation = TMVRLocaleCollation::ForLocale("en-US", keys.code_page);
  for (auto _ : state) benchmark::DoNotOptimize(collation.CompareNarrow(keys.a, keys.b, false));
  state.SetLabel(keys.code_page);
}
BENCHMARK(BM_CompareNarrow)->Arg(0)->Arg(1)->Arg(2);

void BM_CompareWideFloor(benchmark::State& state) {
  const Keys& keys = KeysFor(static_cast<int>(state.range(0)));
  const TMVRLocaleCollation& collation = TMVRLocaleCollation::ForLocale("en-US", keys.code_page);
  const std::u16string a = collation.CodePage().ToCollationText(keys.a);
  const std::u16string b = collation.CodePage().ToCollationText(keys.b);
  for (auto _ : state) benchmark::DoNotOptimize(collation.CompareWide(a, b, false));
  state.SetLabel(keys.code_page);
}
BENCHMARK(BM_CompareWideFloor)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace mvr

BENCHMARK_MAIN();
