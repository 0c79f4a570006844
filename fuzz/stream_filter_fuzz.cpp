// The stream filter of the streaming relay against the whole-message relay:
// any bytes as an implicit VR little endian data set, fed to the filter in
// pieces, and decoded as a message (ParseRawVRIntoDCM, nothing left over)
// then encoded without its file meta group. Both must take or both refuse;
// when both take, what the filter passed must be the same data set: decoded
// and encoded again it gives the whole-message relay's bytes (the filter
// keeps the order the elements came in, which the decoder sorts by tag, and
// writes an empty sequence as one, which the encoder writes as an empty
// value). Any difference aborts.
// First byte: the piece sizes (low 4 bits + 1, then high 4 bits * 977 + 1, by turns).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/CodecService.h"
#include "codec/ImplicitStreamFilter.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A service with one accepted context, 1, in implicit VR little endian.
class OneContext : public CodecService {
 public:
  bool GetContextTransferSyntax(uint8_t id, UID& out) override {
    if (id != 1) return false;
    out = UID("1.2.840.10008.1.2");
    return true;
  }
};

// The object without its group 0002, as the whole-message relay sends it.
class WithoutMeta : public DICOMObject {
 public:
  explicit WithoutMeta(DICOMObject& object) : Object(object) {}
  VR* Pop() override {
    while (VR* vr = Object.Pop()) {
      if (vr->Group != 0x0002) return vr;
      delete vr;
    }
    return nullptr;
  }
  DICOMObject& Object;
};

class Collect : public ByteSink {
 public:
  Bytes Out;
  void Put(const unsigned char* data, size_t size) override { Out.insert(Out.end(), data, data + size); }
};

class Capture : public Buffer {
 public:
  Bytes Out;
  int ReadRaw(char*, uint32_t) override { return -1; }
  int WriteRaw(const char* data, uint32_t count) override {
    Out.insert(Out.end(), data, data + count);
    return 1;
  }
};

// Decoded as a message and encoded again; false when the message is refused.
bool Relayed(const Bytes& in, Bytes& out) {
  OneContext codec;
  void* block = std::malloc(in.empty() ? 1 : in.size());
  if (!in.empty()) std::memcpy(block, in.data(), in.size());
  MemoryBuffer input(block, uint32_t(in.size()), true, LittleEndian);
  DICOMDataObject object;
  if (!codec.ParseRawVRIntoDCM(1, input, &object) || input.InSize != 0) return false;
  WithoutMeta view(object);
  Capture encoded;
  encoded.OutEndian = LittleEndian;
  if (!codec.ImplicitLittleEndian_Encode(&view, encoded)) std::abort();
  encoded.Flush();
  out = std::move(encoded.Out);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t sizes = data[0];
  const Bytes in(data + 1, data + size);

  Collect sink;
  ImplicitStreamFilter filter(sink);
  bool fed = true;
  size_t at = 0;
  for (int turn = 0; at < in.size() && fed; ++turn) {
    size_t piece = turn % 2 ? size_t(sizes >> 4) * 977 + 1 : size_t(sizes & 15) + 1;
    piece = std::min(piece, in.size() - at);
    fed = filter.Feed(in.data() + at, piece);
    at += piece;
  }
  const bool streamed = fed && filter.AtEnd();

  Bytes whole;
  const bool relayed = Relayed(in, whole);
  if (streamed != relayed) std::abort();
  if (!streamed || sink.Out == whole) return 0;
  // the filter's data set, read by the receiver and written again
  Bytes again;
  if (!Relayed(sink.Out, again) || again != whole) std::abort();
  return 0;
}
