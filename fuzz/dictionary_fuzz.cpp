// The dictionary loader on any file, text or "#!BinRTC" binary form, then
// look-ups of every loaded key and of keys around them.
// First byte: bit 0 keeps descriptions, bit 1 loads a second time over the
// first table; the rest is the file.
#include "fuzz/FuzzSupport.h"
#include "model/VR.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  static fuzz::ScratchFile file;
  const char* path = file.Write(data + 1, size - 1);
  RTC dictionary(flags & 1, nullptr);
  dictionary.LoadDictionary(path);
  if (flags & 2) dictionary.LoadDictionary(path);
  if (!dictionary.Table) return 0;
  char description[256];
  const uint32_t count = dictionary.Table->Count;
  for (uint32_t i = 0; i < count && i < 4096; ++i) {
    const _RTCElement& entry = dictionary.Table->Entries[i];
    dictionary.LookupType(entry.Group, entry.Element, description);
    dictionary.LookupType(entry.Group, uint16_t(entry.Element + 1), nullptr);
    dictionary.LookupType(entry.Group, uint16_t(entry.Element - 1), description);
  }
  VR vr(0x0010, 0x0010, 0, false);
  dictionary.ApplyType(&vr);
  dictionary.LookupType(0, 0, description);
  dictionary.LookupType(0xFFFF, 0xFFFF, description);
  return 0;
}
