#pragma once
// A small secondary capture image built in memory: its classes, a patient
// name, 2 x 2 16-bit pixels (1..8 as bytes), or one JPEG fragment when
// encapsulated (then (0002,0010) names JPEG baseline).
#include <cstring>

#include "model/DICOMObject.h"

namespace fixture {

inline DICOMDataObject* SmallImage(bool encapsulated = false, const char* instance = "1.2.3.4.5") {
  auto* data = new DICOMDataObject;
  data->SetText(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7", "UI");
  data->SetText(0x0008, 0x0018, instance, "UI");
  data->SetText(0x0010, 0x0010, "DOE^JANE", "PN");
  data->SetUInt16(0x0028, 0x0002, 1);
  data->SetText(0x0028, 0x0004, "MONOCHROME2", "CS");
  data->SetUInt16(0x0028, 0x0010, 2);
  data->SetUInt16(0x0028, 0x0011, 2);
  data->SetUInt16(0x0028, 0x0100, 16);
  data->SetUInt16(0x0028, 0x0101, 16);
  data->SetUInt16(0x0028, 0x0102, 15);
  data->SetUInt16(0x0028, 0x0103, 0);
  VR* pixels = new VR(0x7FE0, 0x0010, encapsulated ? 0 : 8, true);
  pixels->TypeCode = TypeCodeOf(encapsulated ? "OB" : "OW");
  for (uint32_t i = 0; i < pixels->Length; ++i) static_cast<unsigned char*>(pixels->Data)[i] = uint8_t(i + 1);
  data->Push(pixels);
  if (encapsulated) {
    data->PushSequenceItem(new DICOMDataObject);  // the offset table, empty
    auto* fragment = new DICOMDataObject;
    VR* bytes = new VR(0xFFFE, 0xE000, 4, true);
    std::memcpy(bytes->Data, "\xff\xd8\xff\xd9", 4);
    fragment->Push(bytes);
    data->PushSequenceItem(fragment);
    data->SetText(0x0002, 0x0010, "1.2.840.10008.1.2.4.50", "UI");
  }
  return data;
}

}  // namespace fixture
