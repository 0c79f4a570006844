#pragma once
// Test helpers on the object side: drain a decoded object into plain records,
// build elements, and collect the library's reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/DICOMObject.h"
#include "model/ReportError.h"
#include "tests/codec/ByteFixture.h"

namespace fixture {

/// One element as decoded: tag, length, letters, value bytes and items.
struct Element {
  uint16_t Group = 0;
  uint16_t Element = 0;
  uint32_t Length = 0;
  uint16_t TypeCode = 0;
  Bytes Value;
  bool HasItems = false;
  std::vector<std::vector<fixture::Element>> Items;
  bool operator==(const fixture::Element&) const = default;
};
using Elements = std::vector<Element>;

/// Pops every element of object (leaving out the rebuilt group lengths).
inline Elements Drain(DICOMObject& object) {
  Elements out;
  while (VR* vr = object.Pop()) {
    if (vr->Element != 0) {
      Element e;
      e.Group = vr->Group;
      e.Element = vr->Element;
      e.Length = vr->Length;
      e.TypeCode = vr->TypeCode;
      if (vr->Data && vr->Length) {
        const uint8_t* p = static_cast<const uint8_t*>(vr->Data);
        e.Value.assign(p, p + vr->Length);
      }
      if (vr->SQObjects) {
        e.HasItems = true;
        for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i) e.Items.push_back(Drain(*vr->SQObjects->Get(i)));
      }
      out.push_back(std::move(e));
    }
    delete vr;
  }
  return out;
}

/// A new element owning a copy of value; letters may be null.
inline VR* MakeVR(uint16_t group, uint16_t element, const Bytes& value, const char* letters = nullptr) {
  void* block = value.empty() ? nullptr : std::malloc(value.size());
  if (block) std::memcpy(block, value.data(), value.size());
  VR* vr = new VR(group, element, uint32_t(value.size()), block, true);
  if (letters) vr->TypeCode = TypeCodeOf(letters);
  return vr;
}

/// Collects every report while it lives, then restores the previous handler.
class ReportLog {
 public:
  struct Report {
    int Code;
    std::string Format;
    int Argument;
  };
  ReportLog() : saved_(ErrorHandler) {
    Current() = this;
    ErrorHandler = &ReportLog::Take;
  }
  ~ReportLog() {
    ErrorHandler = saved_;
    Current() = nullptr;
  }
  ReportLog(const ReportLog&) = delete;
  ReportLog& operator=(const ReportLog&) = delete;
  std::vector<Report> Reports;

 private:
  static ReportLog*& Current() {
    static ReportLog* current = nullptr;
    return current;
  }
  static void Take(int code, const char* format, int argument) {
    if (Current()) Current()->Reports.push_back({code, format, argument});
  }
  ErrorHandlerFunction saved_;
};

}  // namespace fixture
