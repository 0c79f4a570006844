// Loading the full dd.txt, and look-ups in it and in synthetic tables.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "model/RTC.h"

namespace {

/// dd.txt from the working directory, else from the source tree above build/bench/.
std::string DictionaryPath() {
  if (FILE* f = std::fopen("dd.txt", "r")) {
    std::fclose(f);
    return "dd.txt";
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "dd.txt";
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.rfind('/'));
  return dir + "/../../dd.txt";
}

void BM_LoadDdTxt(benchmark::State& state) {
  const std::string path = DictionaryPath();
  for (auto _ : state) {
    RTC dictionary(true, path.c_str());
    if (dictionary.Table == nullptr) {
      state.SkipWithError("dd.txt not found");
      break;
    }
    benchmark::DoNotOptimize(dictionary.Table->Count);
  }
}
BENCHMARK(BM_LoadDdTxt)->Unit(benchmark::kMillisecond);

/// One look-up per iteration, every tag of dd.txt in turn.
void BM_LookupEveryDdTxtTag(benchmark::State& state) {
  RTC dictionary(true, DictionaryPath().c_str());
  if (dictionary.Table == nullptr || dictionary.Table->Count == 0) {
    state.SkipWithError("dd.txt not found");
    return;
  }
  std::vector<_RTCElement> tags(dictionary.Table->Entries,
                                dictionary.Table->Entries + dictionary.Table->Count);
  char description[256];
  size_t i = 0;
  for (auto _ : state) {
    const _RTCElement& tag = tags[i];
    benchmark::DoNotOptimize(dictionary.LookupType(tag.Group, tag.Element, description));
    if (++i == tags.size()) i = 0;
  }
}
BENCHMARK(BM_LookupEveryDdTxtTag);

/// Per look-up time over tables of growing size: it grows with the logarithm.
void BM_FindKeyTableSize(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  RTC dictionary(true, nullptr);
  dictionary.Table = new KeyedArray(n, true);
  for (uint32_t k = 0; k < n; ++k) dictionary.Table->Add(3 * k, _RTCElement{});
  uint32_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dictionary.FindKey(3 * k));
    if (++k == n) k = 0;
  }
}
BENCHMARK(BM_FindKeyTableSize)->RangeMultiplier(4)->Range(1 << 10, 1 << 18);

}  // namespace

BENCHMARK_MAIN();
