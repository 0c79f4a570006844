/*
 * Connects the codec operations to a byte order, a transfer syntax and a dictionary. The six
 * endian-specific methods set the buffer's byte order and then run the shared implicit or explicit
 * codec. Messages reach them through the accepted contexts: a parse goes from context id to syntax
 * to table row to codec, while an encode walks the table until a row has an accepted context. The
 * context look-ups here find nothing, so both routes work only in a derived class that overrides
 * them. The dictionary is the attached one or a process-wide installed one.
 */
#include "codec/CodecService.h"

#include <cstdlib>
#include <cstring>

#include "model/ReportError.h"

const char ImplementationClassUID[] = DICOM_IMPLEMENTATION_CLASS_UID;
const char ImplementationVersionName[] = DICOM_IMPLEMENTATION_VERSION_NAME;

CodecService::~CodecService() {
  if (Dictionary && OwnsDictionary) {
    Dictionary->ReleaseTable();
    delete Dictionary;
  }
}

bool CodecService::AttachRTC(RTC* dictionary, bool owned) {
  // Attaching the same pointer again must not delete it, so in that case only the ownership flag
  // changes.
  if (Dictionary && OwnsDictionary && Dictionary != dictionary) {
    Dictionary->ReleaseTable();
    delete Dictionary;
  }
  Dictionary = dictionary;
  OwnsDictionary = owned;
  return true;
}

bool CodecService::GetContextTransferSyntax(uint8_t, UID&) { return false; }

uint8_t CodecService::FindContextByTransferSyntax(const UID&) { return 0; }

bool CodecService::GetImplementationClassUIDText(UID& out) {
  out.Set(ImplementationClassUID);
  return true;
}

bool CodecService::GetImplementationVersionNameText(UID& out) {
  out.Set(ImplementationVersionName);
  return true;
}

bool CodecService::ImplicitLittleEndian_Parse(Buffer& input, DICOMObject* target) {
  // The order is set before the codec reads its first field, and it stays set on the buffer after
  // the call.
  input.InEndian = LittleEndian;
  return this->Implicit_Parse(input, target, 0);
}

bool CodecService::ImplicitLittleEndian_Encode(DICOMObject* source, Buffer& output) {
  output.OutEndian = LittleEndian;
  return this->Implicit_Encode(source, output);
}

bool CodecService::ExplicitLittleEndian_Parse(Buffer& input, DICOMObject* target) {
  input.InEndian = LittleEndian;
  return this->Explicit_ParseRaw(input, target);
}

bool CodecService::ExplicitLittleEndian_Encode(DICOMObject* source, Buffer& output) {
  output.OutEndian = LittleEndian;
  return this->Explicit_Encode(source, output);
}

bool CodecService::ExplicitBigEndian_Parse(Buffer& input, DICOMObject* target) {
  input.InEndian = BigEndian;
  return this->Explicit_ParseRaw(input, target);
}

bool CodecService::ExplicitBigEndian_Encode(DICOMObject* source, Buffer& output) {
  output.OutEndian = BigEndian;
  return this->Explicit_Encode(source, output);
}

bool CodecService::ParseRawVRIntoDCM(uint8_t id, Buffer& input, DICOMObject* target) {
  UID syntax;
  if (!this->GetContextTransferSyntax(id, syntax)) {
    ReportError(2, "no UID associated with PCID %d during load of DCM file in ParseRawVRIntoDCM\n", id);
    return false;
  }
  // An unknown context or syntax is refused before the target is touched or any input is read.
  int row = FindTransferSyntaxRow(syntax.GetBuffer());
  if (row < 0) return false;

  // The value keeps the UID's own length when new; a reused element is
  // resized to even and ends with the text's zero fill.
  uint32_t length = syntax.GetSize();
  if (!target) {
    // the codec below refuses a missing target after setting its byte order
  } else if (VR* held = target->FindVR(0x0002, 0x0010)) {
    // With the 17 characters of "1.2.840.10008.1.2", a reused element grows to 18 bytes and the
    // copy takes one zero after the text, while a new element below keeps length 17.
    if (!held->ReAlloc(length)) return false;
    if (held->Length) std::memcpy(held->Data, syntax.GetBuffer(), held->Length);
  } else {
    // The extra byte holds a terminating zero that the element's length does not count. The
    // element takes over the block.
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (!text) {
      ReportError(1, "VR: out of memory allocating %d bytes\n", static_cast<int>(length + 1));
      return false;
    }
    std::memcpy(text, syntax.GetBuffer(), length);
    text[length] = 0;
    VR* vr = new VR(0x0002, 0x0010, length, text, true);
    // An element the target did not take still belongs to this method.
    if (!target->Push(vr)) delete vr;
  }

  // a message is read with the strict sequence grammar: its malformed
  // sequences are refused rather than rebuilt
  struct Strict {
    CodecService& Codec;
    bool Saved;
    // Restores the caller's setting on every way out of the switch below. Saved is filled before
    // the flag is turned on.
    ~Strict() { Codec.SetStrictGrammar(Saved); }
  } strict{*this, StrictGrammar};
  StrictGrammar = true;
  switch (TransferSyntaxTable[row].Mode) {
    case ImplicitLittle:
      return this->ImplicitLittleEndian_Parse(input, target);
    case ExplicitLittle:
      return this->ExplicitLittleEndian_Parse(input, target);
    case ExplicitBig:
      return this->ExplicitBigEndian_Parse(input, target);
    default:
      ReportError(2, "Internal error during load of DCM file in ParseRawVRIntoDCM\n", 0);
      return false;
  }
}

uint8_t CodecService::EncodeForAcceptedSyntax(DICOMObject* source, Buffer& output) {
  if (!source) return 0;
  // Table order is the preference order, and the null UID of the end row stops the walk.
  for (int row = 0; TransferSyntaxTable[row].UID; ++row) {
    uint8_t id = this->FindContextByTransferSyntax(UID(TransferSyntaxTable[row].UID));
    if (!id) continue;
    bool done = false;
    switch (TransferSyntaxTable[row].Mode) {
      case ImplicitLittle:
        done = this->ImplicitLittleEndian_Encode(source, output);
        break;
      case ExplicitLittle:
        done = this->ExplicitLittleEndian_Encode(source, output);
        break;
      case ExplicitBig:
        done = this->ExplicitBigEndian_Encode(source, output);
        break;
      default:
        break;
    }
    // The first accepted row decides. A failed encode is not retried with a later row, since the
    // source may already be partly consumed and the output partly written.
    return done ? id : 0;
  }
  return 0;
}

#ifndef DICOM_INSTALLED_DICTIONARY
#define DICOM_INSTALLED_DICTIONARY "/usr/share/dicom/dd.txt"
#endif

RTC* InstalledRTC() {
  // The static initialiser runs once even when several threads call together. A failed load is
  // kept as null too, so later calls do not try again.
  static RTC* const installed = [] {
    const char* named = std::getenv("DICOM_DICTIONARY");
    auto* dictionary = new RTC(true, nullptr);
    // An empty variable counts as unset. When a named file does not load, the installed path is
    // not tried.
    if (!dictionary->LoadDictionary(named && *named ? named : DICOM_INSTALLED_DICTIONARY)) {
      delete dictionary;
      return static_cast<RTC*>(nullptr);
    }
    return dictionary;
  }();
  return installed;
}

RTC* CodecService::TypeDictionary() const { return Dictionary ? Dictionary : InstalledRTC(); }
