#include "app/FixPatientID.h"

#include <cstdio>
#include <cstring>

#include "model/DICOMObject.h"
#include "model/VR.h"

namespace {

const char* const Frame = "----------------------------------------------------------------\n";

// The value as atoi reads it: optional blanks, then digits up to the first
// other character. The texts here are at most 10 characters, so it fits.
long long DecimalValue(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return value;
}

// An owned 8-byte value: the given characters, NUL-filled to 8.
VR* NewValue(uint16_t element, const char* text, uint16_t typeCode) {
  VR* vr = new VR(0x0010, element, 8, true);
  if (vr->Data) {
    std::memset(vr->Data, 0, 8);
    std::memcpy(vr->Data, text, strnlen(text, 8));
  }
  vr->TypeCode = typeCode;
  return vr;
}

// Gives the element the new 8-byte value; false when the block cannot be had.
bool Replace(VR* vr, const char* text) {
  if (!vr->ReAlloc(8) || !vr->Data) return false;
  std::memset(vr->Data, 0, 8);
  std::memcpy(vr->Data, text, strnlen(text, 8));
  return true;
}

void ReportAdded() {
  std::printf("%sAdded missing patient ID: 00000000\n%s", Frame, Frame);
}

}  // namespace

int FixPatientID(DICOMObject* dataSet) {
  if (!dataSet) return 1;
  if (!dataSet->FindVR(0x0010, 0x0010)) {
    VR* name = NewValue(0x0010, "NO NAME", TypeCodeOf("PN"));
    if (!dataSet->Push(name)) delete name;
  }

  VR* id = dataSet->FindVR(0x0010, 0x0020);
  if (!id) {
    VR* added = NewValue(0x0020, "00000000", TypeCodeOf("LO"));
    if (!dataSet->Push(added)) delete added;
    ReportAdded();
    return 1;
  }
  uint32_t n = id->Length;
  if (n == 0 || n == 1) {
    if (Replace(id, "00000000")) ReportAdded();
    return 1;
  }
  if ((n != 10 && n != 8) || !id->Data) return 1;

  char old[11] = {};
  std::memcpy(old, id->Data, n);
  char stripped[9] = {};
  if (n == 10) {
    if (old[0] != '0' || old[1] != '0' || DecimalValue(old) <= 1000000) return 1;
    // at most three zeros go: seven or eight significant digits stay
    if (old[2] == '0')
      std::memcpy(stripped, old + 3, 7);
    else
      std::memcpy(stripped, old + 2, 8);
  } else {
    if (old[0] != '0' || DecimalValue(old) <= 1000000) return 1;
    std::memcpy(stripped, old + 1, 7);
  }
  if (!Replace(id, stripped)) return 1;
  std::printf("%sstripped leading zeros of patient ID: %s to %s\n%s", Frame, old, stripped, Frame);
  return 1;
}
