// Encoding a 256 MB data set (one OW pixel value and ordinary elements) in each
// syntax, beside a plain memcpy of the same bytes into fresh memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/CodecService.h"

namespace {

// 256u << 20 is 268,435,456, which still fits the 32-bit lengths used for elements and buffers.
constexpr uint32_t kPixelBytes = 256u << 20;

// The output stays queued in the buffer; it is released with it.
class Sink : public Buffer {
 public:
  int ReadRaw(char*, uint32_t) override { return -1; }
  int WriteRaw(const char*, uint32_t) override { return 1; }
};

// The block is filled once, on the first call, and stays allocated for the whole run because every
// benchmark reads it. Filling writes each byte, so its pages are already mapped when a timed copy
// reads them. Byte i is i * 131 modulo 256: byte 1 is 131, byte 2 is 262 - 256 = 6.
unsigned char* Pixels() {
  static unsigned char* block = [] {
    auto* p = static_cast<unsigned char*>(std::malloc(kPixelBytes));
    for (uint32_t i = 0; i < kPixelBytes; ++i) p[i] = static_cast<unsigned char>(i * 131u);
    return p;
  }();
  return block;
}

VR* Text(uint16_t group, uint16_t element, const char* letters, const char* text) {
  uint32_t n = static_cast<uint32_t>(std::strlen(text));
  VR* vr = new VR(group, element, n, true);
  // Only the n characters are copied, without the terminating zero, so "12345" gives a value of 5
  // bytes.
  std::memcpy(vr->Data, text, n);
  vr->TypeCode = TypeCodeOf(letters);
  return vr;
}

// The pixel value is borrowed, so building the set costs no copy.
std::unique_ptr<DICOMDataObject> BuildDataSet() {
  auto object = std::make_unique<DICOMDataObject>();
  object->Push(Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7"));
  object->Push(Text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1125.1.1"));
  object->Push(Text(0x0008, 0x0060, "CS", "OT"));
  object->Push(Text(0x0010, 0x0010, "PN", "BENCH^MARK"));
  object->Push(Text(0x0010, 0x0020, "LO", "12345"));
  object->Push(Text(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.2.1125.2"));
  object->Push(Text(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.2.1125.3"));
  object->Push(Text(0x0028, 0x0004, "CS", "MONOCHROME2"));
  // The last argument leaves ownership with Pixels(). If the element owned the block, destroying
  // the first data set would free what later iterations still read.
  VR* pixels = new VR(0x7FE0, 0x0010, kPixelBytes, Pixels(), false);
  pixels->TypeCode = TypeCodeOf("OW");
  object->Push(pixels);
  return object;
}

// Encoding consumes the data set, so each iteration needs a new one and a new output. Both are
// built and destroyed with the clock stopped, which leaves only the encode call in the figure.
void Encode(benchmark::State& state, int mode) {
  CodecService codec;
  for (auto _ : state) {
    state.PauseTiming();
    auto object = BuildDataSet();
    auto output = std::make_unique<Sink>();
    state.ResumeTiming();
    bool done = mode == ImplicitLittle   ? codec.ImplicitLittleEndian_Encode(object.get(), *output)
                : mode == ExplicitLittle ? codec.ExplicitLittleEndian_Encode(object.get(), *output)
                                         : codec.ExplicitBigEndian_Encode(object.get(), *output);
    benchmark::DoNotOptimize(done);
    state.PauseTiming();
    // The result in done is not tested. An encode that stopped early shows here instead, as an
    // output smaller than the pixel value alone, so the check must come before the output is
    // released.
    if (output->OutSize < kPixelBytes) state.SkipWithError("output too short");
    output.reset();
    object.reset();
    state.ResumeTiming();
  }
  // Only the pixel bytes are counted, not the short text elements, so the rate compares directly
  // with those of the memcpy benchmarks.
  state.SetBytesProcessed(int64_t(state.iterations()) * kPixelBytes);
}

void BM_Encode256MB_Implicit(benchmark::State& state) { Encode(state, ImplicitLittle); }
void BM_Encode256MB_ExplicitLittle(benchmark::State& state) { Encode(state, ExplicitLittle); }
void BM_Encode256MB_ExplicitBig(benchmark::State& state) { Encode(state, ExplicitBig); }

void BM_Memcpy256MB(benchmark::State& state) {
  unsigned char* source = Pixels();
  for (auto _ : state) {
    // A new block per iteration makes the copy pay for first use of its pages, as an encoder
    // filling fresh output does.
    auto* target = static_cast<unsigned char*>(std::malloc(kPixelBytes));
    std::memcpy(target, source, kPixelBytes);
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
    state.PauseTiming();
    std::free(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPixelBytes);
}

// The same copy into memory that is already mapped: the floor without page faults.
void BM_MemcpyWarm256MB(benchmark::State& state) {
  unsigned char* source = Pixels();
  auto* target = static_cast<unsigned char*>(std::malloc(kPixelBytes));
  // Writing the whole target before the loop maps its pages, so even the first timed copy meets
  // none that are untouched.
  std::memset(target, 0, kPixelBytes);
  for (auto _ : state) {
    std::memcpy(target, source, kPixelBytes);
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
  std::free(target);
  state.SetBytesProcessed(int64_t(state.iterations()) * kPixelBytes);
}

}  // namespace

// A fixed count of 5 keeps the library from choosing its own number of 256 MB rounds.
BENCHMARK(BM_MemcpyWarm256MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memcpy256MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Encode256MB_Implicit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Encode256MB_ExplicitLittle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Encode256MB_ExplicitBig)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
