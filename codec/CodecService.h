#pragma once
#include <cstdint>

#include "model/Array.h"
#include "model/Buffer.h"
#include "model/DICOMObject.h"
#include "model/RTC.h"
#include "model/UID.h"

/// Selects a codec: implicit VR little endian, explicit VR little or big endian.
enum SyntaxMode : int { ImplicitLittle = 'd', ExplicitLittle = 'e', ExplicitBig = 'f' };

struct TransferSyntaxRow {
  const char* UID;  // null in the end row
  int Mode;
};

/// The 26 known transfer syntaxes in preference order, then an end row.
extern const TransferSyntaxRow TransferSyntaxTable[27];

/// Index of the row whose UID equals text exactly, or -1.
int FindTransferSyntaxRow(const char* text);

/// Byte-order class of a mode: LittleEndian for 'd' and 'e', BigEndian otherwise.
ByteOrder ByteOrderOfMode(int mode);

/// The identity of this build, sent in association PDUs and file meta groups.
extern const char ImplementationClassUID[];
extern const char ImplementationVersionName[];

/// Reverses the byte order of each complete value unit by the VR's type code.
void SwapValueBytes(VR* vr);

/// The codec operations and the attached dictionary. The association derives
/// from this and supplies the accepted-context look-ups; every nested codec
/// call goes through the virtual operations so a derived class can replace one.
class CodecService {
 public:
  CodecService() = default;
  CodecService(const CodecService&) = delete;
  CodecService& operator=(const CodecService&) = delete;
  virtual ~CodecService();

  /// Decodes input with the syntax of accepted context id and records (0002,0010).
  virtual bool ParseRawVRIntoDCM(uint8_t id, Buffer& input, DICOMObject* target);
  /// Encodes with the first table syntax accepted on any context; the context id or 0.
  virtual uint8_t EncodeForAcceptedSyntax(DICOMObject* source, Buffer& output);
  virtual bool Implicit_Parse(Buffer& input, DICOMObject* target, int reserved);
  virtual bool Implicit_Encode(DICOMObject* source, Buffer& output);
  virtual bool ImplicitLittleEndian_Parse(Buffer& input, DICOMObject* target);
  virtual bool ImplicitLittleEndian_Encode(DICOMObject* source, Buffer& output);
  virtual bool Explicit_ParseRaw(Buffer& input, DICOMObject* target);
  virtual bool Explicit_Encode(DICOMObject* source, Buffer& output);
  virtual bool ExplicitLittleEndian_Parse(Buffer& input, DICOMObject* target);
  virtual bool ExplicitLittleEndian_Encode(DICOMObject* source, Buffer& output);
  virtual bool ExplicitBigEndian_Parse(Buffer& input, DICOMObject* target);
  virtual bool ExplicitBigEndian_Encode(DICOMObject* source, Buffer& output);
  virtual bool Dynamic_Parse(Buffer& input, DICOMObject* target, int start);
  virtual bool Dynamic_Encode(DICOMObject* source, Buffer& output, int start);
  virtual bool EncapsulatedPixelData_Encode(Array<DICOMObject*>* fragments, Buffer& output);
  virtual bool EncapsulatedPixelData_Parse(Buffer& input, DICOMObject* target);
  /// Replaces group 0002 of the data set by a fresh file meta group.
  virtual bool BuildFileMetaGroup(DICOMDataObject* dataSet, const char* transferSyntaxUID);

  /// Accepted-context look-ups; without an association there are none.
  virtual bool GetContextTransferSyntax(uint8_t id, UID& out);
  virtual uint8_t FindContextByTransferSyntax(const UID& syntax);
  /// The identity written into file meta groups (the association's own settings).
  virtual bool GetImplementationClassUIDText(UID& out);
  virtual bool GetImplementationVersionNameText(UID& out);

  /// Reads and decodes a whole file; null when it cannot be opened or decoded.
  DICOMDataObject* LoadFile(const char* fileName);

  /// Refers to dictionary; an owned one is released with the service.
  bool AttachRTC(RTC* dictionary, bool owned);
  RTC* AttachedRTC() const { return Dictionary; }

 protected:
  friend class NestingGuard;
  RTC* Dictionary = nullptr;
  bool OwnsDictionary = false;
  unsigned NestingDepth = 0;  // items and sequences being parsed right now
  // Set while a file is loaded: nested big-endian values are put in the machine's order.
  bool SwapToMachineOrder = false;
};
