// LoadFile (and so Dynamic_Parse) on any file; a loaded object is encoded
// again in the stored-file form.
// First byte: bit 0 attaches a dictionary, bit 1 installs a report handler,
// bit 2 encodes in explicit big endian order instead of little; the rest is the file.
#include "codec/CodecService.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  static fuzz::ScratchFile file;
  static RTC* dictionary = fuzz::SmallDictionary();
  const char* path = file.Write(data + 1, size - 1);
  CodecService codec;
  if (flags & 1) codec.AttachRTC(dictionary, false);
  fuzz::UseHandler(flags & 2);
  DICOMDataObject* object = codec.LoadFile(path);
  if (object) {
    fuzz::Sink out;
    codec.Dynamic_Encode(object, out, (flags & 4) ? 'f' : 'e');
    out.Flush();
    delete object;
  }
  fuzz::UseHandler(false);
  return 0;
}
