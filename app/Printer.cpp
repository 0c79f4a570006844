/*
 * Prints DICOM elements as text, one line each: tag, length, type and description from the global
 * dictionary, then a shortened value. PrintVR builds the line and PrintValue chooses the format by
 * type code, guessing from length and content when the type is unknown. Two walks use them:
 * PrintObject consumes the object and descends into sequences, while DumpObject prints the top
 * level and then refills the object for further use. Both take elements out by popping, so nothing
 * else may use the object meanwhile.
 */
#include "app/Printer.h"

#include <cstdio>
#include <cstring>

#include "app/Settings.h"
#include "model/DICOMObject.h"
#include "model/RTC.h"
#include "model/VR.h"

namespace {

// The first letter sits in the high byte, which is how PrintVR takes a code apart again into its
// two letters.
constexpr uint16_t Code(const char letters[3]) { return TypeCodeOf(letters); }

// Values are held least significant byte first.
uint16_t Get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Text is cut to 64 bytes and ends at the first NUL; never read past length.
void PrintText(uint32_t length, const unsigned char* p) {
  // One byte more than the longest copy and zeroed, so the text ends in a NUL even when 64 bytes
  // are copied.
  char text[65] = {};
  std::memcpy(text, p, length < 64 ? length : 64);
  std::printf("\"%s\"", text);
}

// Prints values of the given size at offsets 0, step, ... up to limit, only
// those that lie wholly inside the length.
template <class Print>
void PrintEach(uint32_t length, uint32_t size, uint32_t limit, Print print,
               const unsigned char* p) {
  // The limit is the last offset allowed, not a count: size 2 with limit 20 prints up to 11
  // values, size 4 with limit 8 up to 3. Testing offset against length first keeps the unsigned
  // subtraction from wrapping, and a trailing partial value is left out.
  for (uint32_t offset = 0; offset <= limit && offset < length && length - offset >= size;
       offset += size)
    print(p + offset);
}

bool IsTextType(uint16_t type) {
  static const char* const kText[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS",
                                      "LO", "LT", "PN", "SH", "ST", "TM", "UI"};
  for (const char* t : kText)
    if (type == Code(t)) return true;
  return false;
}

// Without a type, the length decides: 2 or 4 bytes are shown as a number in decimal and
// hexadecimal, so the bytes 34 12 print as (4660|1234). Text of those lengths is shown as a number
// too, because the test for text comes later.
void PrintUnknown(uint32_t length, const unsigned char* p) {
  if (length == 2) {
    uint16_t v = Get16(p);
    std::printf("(%d|%x)", v, v);
    return;
  }
  if (length == 4) {
    uint32_t v = Get32(p);
    std::printf("[%d|%x]", static_cast<int32_t>(v), v);
    return;
  }
  if (IsPrintable(length, p)) {
    PrintText(length, p);
    return;
  }
  // Each byte is taken as signed 8-bit, so 0x80 and up print sign-extended.
  for (uint32_t i = 0; i < length && i < 16; ++i) {
    // The byte 0x80 becomes -128 and prints as ffffff80, since the precision in the format sets a
    // minimum of digits and does not cut.
    int value = static_cast<int8_t>(p[i]);
    std::printf("%2.2x(%c)", static_cast<unsigned>(value), value);
  }
}

}  // namespace

// On a 64-bit system only the low half of the address remains, so two elements may give the same
// number; it cannot be turned back into a pointer.
uint32_t ElementIdentity(const VR* vr) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vr));
}

int IsPrintable(uint32_t length, const void* data) {
  if (length == 0 || data == nullptr) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // At most 16 bytes are judged, so a longer value may hold other bytes further on. With a single
  // byte the loop does not run and the answer is 1.
  uint32_t n = length < 16 ? length : 16;
  // Position 0 is deliberately never examined.
  for (uint32_t i = n - 1; i >= 1; --i) {
    unsigned char c = p[i];
    // NUL passes as padding. The upper bound is 125, so a tilde (126) makes the value unprintable,
    // as do tabs and line breaks.
    if (c != 0 && (c < 32 || c > 125)) return 0;
  }
  return 1;
}

// Returns 1 in every case, also for a type with no branch here, such as UN, whose value prints as
// nothing.
int PrintValue(uint32_t length, const void* data, uint16_t typeCode) {
  if (data == nullptr) {
    std::printf("(null)");
    return 1;
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (typeCode == 0) {
    PrintUnknown(length, p);
    return 1;
  }
  if (IsTextType(typeCode)) {
    PrintText(length, p);
  } else if (typeCode == Code("AT")) {
    PrintEach(length, 4, 8, [](const unsigned char* v) {
      std::printf("(%4.4x, %4.4x) ", Get16(v), Get16(v + 2));
    }, p);
  } else if (typeCode == Code("OB")) {
    PrintEach(length, 1, 10, [](const unsigned char* v) { std::printf("%2.2x ", v[0]); }, p);
  } else if (typeCode == Code("OW")) {
    PrintEach(length, 2, 20, [](const unsigned char* v) { std::printf("%4.4x ", Get16(v)); }, p);
  } else if (typeCode == Code("SL")) {
    PrintEach(length, 4, 40, [](const unsigned char* v) {
      std::printf("%ld ", static_cast<long>(static_cast<int32_t>(Get32(v))));
    }, p);
  } else if (typeCode == Code("SQ")) {
    // This line break comes on top of the one PrintVR adds, so a blank line follows a sequence
    // element.
    std::printf("Sequence Item\n");
  } else if (typeCode == Code("SS")) {
    PrintEach(length, 2, 20, [](const unsigned char* v) {
      std::printf("%d ", static_cast<int16_t>(Get16(v)));
    }, p);
  } else if (typeCode == Code("UL")) {
    // Printed as signed 32-bit, as the 32-bit build's long gave.
    PrintEach(length, 4, 8, [](const unsigned char* v) {
      std::printf("%ld ", static_cast<long>(static_cast<int32_t>(Get32(v))));
    }, p);
  } else if (typeCode == Code("US")) {
    PrintEach(length, 2, 20, [](const unsigned char* v) { std::printf("%d ", Get16(v)); }, p);
  }
  return 1;
}

int PrintVR(VR* vr) {
  // one element line reaches the output whole, whatever other threads print
  flockfile(stdout);
  // The lookup fills this buffer; the zeroed start and the last byte set to 0 afterwards keep the
  // string terminated.
  char description[256] = {};
  uint16_t type = GlobalDictionary.LookupType(vr->Group, vr->Element, description);
  description[255] = 0;
  // An undefined length, 0xFFFFFFFF, shows as -1.
  int length = static_cast<int>(static_cast<int32_t>(vr->Length));
  if (type)
    std::printf("(%4.4x, %4.4x, %02d, %c%c, %s) ", vr->Group, vr->Element, length, type >> 8,
                type & 0xFF, description);
  else
    std::printf("(%4.4x, %4.4x, %02d, Type Unknown) ", vr->Group, vr->Element, length);
  PrintValue(vr->Length, vr->Data, type);
  std::printf("\n");
  funlockfile(stdout);
  return 1;
}

// Empties the object: each element is deleted once printed, and the recursion empties the sequence
// items in the same way. A caller that still needs the content uses DumpObject.
int PrintObject(DICOMObject* object, int depth) {
  while (VR* vr = object->Pop()) {
    // PrintVR locks stdout again; the lock counts its holds by the same thread, so this does not
    // block.
    flockfile(stdout);  // the indent belongs to the line
    for (int i = 0; i < depth; ++i) std::printf("\t");
    PrintVR(vr);
    funlockfile(stdout);
    if (vr->SQObjects) {
      for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i) {
        std::printf("> Start of Sequence\n");
        PrintObject(vr->SQObjects->Get(i), depth + 1);
        std::printf("> End of Sequence\n");
      }
    }
    delete vr;
  }
  return 1;
}

// Prints in a first pass that parks the elements in temp, then moves them back in a second.
// Sequence items are kept but not printed. An element or item that a push refuses is deleted, so
// the object can come back smaller.
int DumpObject(DICOMObject* object) {
  DICOMObject temp;
  while (VR* vr = object->Pop()) {
    PrintVR(vr);
    if (!temp.Push(vr)) delete vr;
  }
  object->Reset();
  while (VR* vr = temp.Pop()) {
    // Items go back through PushSequenceItem so the group length counts them
    // again; a gateway re-encodes this object after the dump.
    Array<DICOMObject*>* items = vr->SQObjects;
    vr->SQObjects = nullptr;
    if (!object->Push(vr)) {
      // Reattached so that the refused element is deleted together with its list of items.
      vr->SQObjects = items;
      delete vr;
      continue;
    }
    if (!items) continue;
    for (unsigned i = 0; i < items->GetSize(); ++i)
      if (!object->PushSequenceItem(items->Get(i))) delete items->Get(i);
    // By now each item has been moved into the object or deleted, so only the list itself is left
    // to free.
    delete items;
  }
  return 1;
}
