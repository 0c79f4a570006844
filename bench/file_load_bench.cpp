// LoadFile of a long sequence and of a data set of many elements, each at two
// sizes so that the growth with the input shows. With "--load <file>" the
// program loads that one file instead and prints its time and peak memory
// (used by file_load_bench.sh for the large image).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/CodecService.h"

namespace {

using Bytes = std::vector<uint8_t>;

void U16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void U32(Bytes& b, uint32_t v) {
  U16(b, uint16_t(v));
  U16(b, uint16_t(v >> 16));
}
void Short(Bytes& b, uint16_t g, uint16_t e, const char* vr, const std::string& value) {
  U16(b, g);
  U16(b, e);
  b.push_back(uint8_t(vr[0]));
  b.push_back(uint8_t(vr[1]));
  U16(b, uint16_t(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}
void Header(Bytes& b, uint16_t g, uint16_t e, uint32_t length) {
  U16(b, g);
  U16(b, e);
  U32(b, length);
}

/// Preamble, "DICM" and a meta group naming explicit VR little endian.
Bytes FileStart() {
  Bytes b(132, 0);
  std::memcpy(&b[128], "DICM", 4);
  Short(b, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1", 19) + '\0');
  Short(b, 0x0008, 0x0060, "CS", "OT");
  return b;
}

/// A sequence of count items, each holding one UID.
Bytes SequenceFile(int count) {
  Bytes b = FileStart();
  U16(b, 0x0008);
  U16(b, 0x1115);
  b.insert(b.end(), {'S', 'Q', 0, 0});
  U32(b, 0xFFFFFFFF);
  for (int i = 0; i < count; ++i) {
    Header(b, 0xFFFE, 0xE000, 0xFFFFFFFF);
    Short(b, 0x0008, 0x1155, "UI", "1.2.3.4.5.6.7.89");
    Header(b, 0xFFFE, 0xE00D, 0);
  }
  Header(b, 0xFFFE, 0xE0DD, 0);
  return b;
}

/// count elements in ascending tag order, 10 000 to a group.
Bytes ElementsFile(int count) {
  Bytes b = FileStart();
  for (int i = 0; i < count; ++i)
    Short(b, uint16_t(0x0011 + 2 * (i / 10000)), uint16_t(0x1000 + i % 10000), "LO", "value 12");
  return b;
}

std::string WriteTemp(const Bytes& bytes, const char* name) {
  std::string path = (std::filesystem::temp_directory_path() /
                      (std::string(name) + "_" + std::to_string(getpid()) + ".dcm"))
                         .string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

void Load(benchmark::State& state, const Bytes& bytes, const char* name) {
  std::string path = WriteTemp(bytes, name);
  CodecService codec;
  for (auto _ : state) {
    DICOMDataObject* object = codec.LoadFile(path.c_str());
    if (!object) state.SkipWithError("LoadFile failed");
    // Destroying the object is the data model's cost, not the load's.
    state.PauseTiming();
    delete object;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
  std::filesystem::remove(path);
}

void BM_LoadSequenceItems(benchmark::State& state) {
  Load(state, SequenceFile(int(state.range(0))), "seq_bench");
}
BENCHMARK(BM_LoadSequenceItems)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_LoadElements(benchmark::State& state) {
  Load(state, ElementsFile(int(state.range(0))), "elements_bench");
}
BENCHMARK(BM_LoadElements)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

/// Loads one file and prints "milliseconds peak-kilobytes elements".
int LoadOne(const char* path) {
  CodecService codec;
  auto start = std::chrono::steady_clock::now();
  DICOMDataObject* object = codec.LoadFile(path);
  auto end = std::chrono::steady_clock::now();
  if (!object) {
    std::fprintf(stderr, "LoadFile failed: %s\n", path);
    return 1;
  }
  int elements = 0;
  while (VR* vr = object->Pop()) {
    ++elements;
    delete vr;
  }
  delete object;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.1f %ld %d\n", std::chrono::duration<double, std::milli>(end - start).count(),
              usage.ru_maxrss, elements);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return LoadOne(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
