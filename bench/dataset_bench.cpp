// Push n elements in random tag order into one DICOMObject and pop them all.
// The elements are built beforehand, side by side as a decoder leaves them
// fresh in memory, so the figures are those of the queues alone.
#include <benchmark/benchmark.h>

#include <cstring>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "model/Buffer.h"
#include "model/DICOMObject.h"

namespace {

std::vector<std::pair<uint16_t, uint16_t>> Tags(size_t n, unsigned groups) {
  std::vector<std::pair<uint16_t, uint16_t>> tags;
  tags.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint16_t group = static_cast<uint16_t>(2 * (i % groups) + 8);
    uint16_t element = static_cast<uint16_t>(1 + (i / groups) % 0xFFFF);
    tags.emplace_back(group, element);
  }
  std::shuffle(tags.begin(), tags.end(), std::mt19937(12345));
  return tags;
}

void PushPop(benchmark::State& state, unsigned groups) {
  const auto tags = Tags(static_cast<size_t>(state.range(0)), groups);
  std::unique_ptr<VR[]> elements(new VR[tags.size()]);  // owned here, not by the object
  std::vector<VR*> groupLengths;
  groupLengths.reserve(groups);
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < tags.size(); ++i) {
      elements[i].Group = tags[i].first;
      elements[i].Element = tags[i].second;
      elements[i].Length = 2;
    }
    groupLengths.clear();
    state.ResumeTiming();
    {
      DICOMDataObject object;
      for (size_t i = 0; i < tags.size(); ++i) object.Push(&elements[i]);
      while (VR* vr = object.Pop())
        if (vr->Element == 0) groupLengths.push_back(vr);
    }
    state.PauseTiming();
    for (VR* vr : groupLengths) delete vr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PushPopOneGroup(benchmark::State& state) { PushPop(state, 1); }
void BM_PushPop1000Groups(benchmark::State& state) { PushPop(state, 1000); }

// One group holds at most 65535 distinct elements (a tag pushed again replaces the one held).
BENCHMARK(BM_PushPopOneGroup)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PushPop1000Groups)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A medium that serves one block of memory in reads of at most max bytes,
// as a file does: the value arrives in many Fill chunks.
class BlockMedium : public Buffer {
 public:
  BlockMedium(const unsigned char* data, uint32_t size) : data_(data), size_(size) {}
  int ReadRaw(char* out, uint32_t max) override {
    if (position_ == size_) return -1;
    uint32_t n = size_ - position_ < max ? size_ - position_ : max;
    std::memcpy(out, data_ + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }
  int WriteRaw(const char*, uint32_t) override { return 1; }

 private:
  const unsigned char* data_;
  uint32_t size_;
  uint32_t position_ = 0;
};

// One ReadBytes of a whole large value: must stay linear in its size.
void BM_ReadBytesLargeValue(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0)) << 20;
  std::vector<unsigned char> source(size, 0x5A);
  std::vector<unsigned char> value(size);
  for (auto _ : state) {
    BlockMedium medium(source.data(), size);
    benchmark::DoNotOptimize(medium.ReadBytes(value.data(), size));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_ReadBytesLargeValue)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
