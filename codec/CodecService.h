#pragma once
#include <cstdint>
#include <string>

#include "model/Array.h"
#include "model/Buffer.h"
#include "model/DICOMObject.h"
#include "model/RTC.h"
#include "model/UID.h"

class PreparedFile;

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

/// The data dictionary a program gets without attaching one: the file named by
/// DICOM_DICTIONARY when set, else the dd.txt installed with the library;
/// loaded once, shared read-only by every thread; null when neither loads.
RTC* InstalledRTC();

/// Reverses the byte order of each complete value unit by the VR's type code.
void SwapValueBytes(VR* vr);
/// Puts a value held in the machine's order into big-endian order for
/// writing, each unit by the VR's type code; a value the element only
/// refers to is copied first, so its owner's bytes stay as they are.
void ToBigEndianValue(VR* vr);

/// The codec operations and the attached dictionary. The association derives
/// from this and supplies the accepted-context look-ups; every nested codec
/// call goes through the virtual operations so a derived class can replace one.
///
/// Ownership: every parse pushes what it decodes into the target, which owns
/// it (also what was decoded before a failure); every encode pops the
/// source's elements, destroys them and leaves the source empty (consumed),
/// the object itself still the caller's. A service keeps per-call state
/// (nesting depth): one thread at a time per service; separate services,
/// one per thread, may run side by side.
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
  /// Decodes a stored data set, file meta group first, into target. start
  /// selects the form the input begins in: 'd' implicit VR little endian,
  /// 'e' explicit VR little endian (a file meta group is always in this
  /// form), 'f' explicit VR big endian; the syntax named by (0002,0010)
  /// takes over after the meta group, and the first data set element shows
  /// whether it really is implicit or explicit. Any other start is refused
  /// with a report and nothing read.
  virtual bool Dynamic_Parse(Buffer& input, DICOMObject* target, int start);
  /// Encodes source as a stored data set and empties it. start is the form of
  /// the first elements ('d', 'e' or 'f' as for Dynamic_Parse; 'e' for a file
  /// meta group); after (0002,0010) the rest follows in the syntax it names.
  /// Writes no preamble and no "DICM": a file writer puts 128 bytes and
  /// "DICM" first, then BuildFileMetaGroup and Dynamic_Encode with 'e'. Any
  /// other start is refused with a report and the source left whole; an
  /// unknown (0002,0010) gives false with the rest of the source left in it.
  virtual bool Dynamic_Encode(DICOMObject* source, Buffer& output, int start);
  virtual bool EncapsulatedPixelData_Encode(Array<DICOMObject*>* fragments, Buffer& output);
  virtual bool EncapsulatedPixelData_Parse(Buffer& input, DICOMObject* target);
  /// Replaces group 0002 of the data set by a fresh file meta group naming
  /// transferSyntaxUID and copying (0008,0016) and (0008,0018); the new
  /// elements belong to the data set.
  virtual bool BuildFileMetaGroup(DICOMDataObject* dataSet, const char* transferSyntaxUID);

  /// Accepted-context look-ups; without an association there are none.
  virtual bool GetContextTransferSyntax(uint8_t id, UID& out);
  virtual uint8_t FindContextByTransferSyntax(const UID& syntax);
  /// The identity written into file meta groups (the association's own settings).
  virtual bool GetImplementationClassUIDText(UID& out);
  virtual bool GetImplementationVersionNameText(UID& out);

  /// Reads and decodes a whole file, group 0002 included; null when it cannot
  /// be opened or decoded. The caller owns the object and deletes it.
  DICOMDataObject* LoadFile(const char* fileName);
  /// Reads only the file meta group (0002) of a file with preamble and
  /// "DICM"; null when the file cannot be opened, has no "DICM" or its meta
  /// group does not decode. The caller owns the object and deletes it.
  DICOMDataObject* LoadFileMeta(const char* fileName);
  /// Writes data as a DICOM file: 128 zero bytes, "DICM", a fresh file meta
  /// group and the data set in transferSyntaxUID (null: the syntax the data
  /// set records in (0002,0010), else explicit VR little endian). The bytes
  /// go to a new temporary file beside path, created exclusively, which is
  /// renamed to path only when complete, so a link planted at either name
  /// is never followed and a reader never sees half a file. The data set is
  /// consumed when it was written. False when the syntax is unknown or
  /// cannot carry the pixel data as they are held (encapsulated pixel data
  /// in another syntax, native pixel data in a compressed one; the data set
  /// is then left whole) or when the file cannot be written; cause, when
  /// given, says why in one line. With durable the bytes reach the disk
  /// (fsync) before the rename, so a crash never leaves a short file under
  /// path; a receiver that answers each file at once may pass false, as
  /// common store servers write, and a reader still never sees half a file.
  /// With prepared (made ready in path's folder), that file is written and
  /// renamed instead of a new one.
  bool SaveFile(DICOMDataObject* data, const char* path, const char* transferSyntaxUID = nullptr,
                std::string* cause = nullptr, bool durable = true, PreparedFile* prepared = nullptr);

  /// Refers to dictionary, which must outlive the service unless owned: an
  /// owned one (created with new) is deleted with the service.
  bool AttachRTC(RTC* dictionary, bool owned);
  RTC* AttachedRTC() const { return Dictionary; }
  /// The dictionary that gives the encoders the VR of an element that has
  /// none: the attached one, else the installed one (see InstalledRTC).
  RTC* TypeDictionary() const;

  /// With strict sequence grammar on, a parse refuses what the lenient
  /// reading of stored files repairs or rebuilds oddly: an element between
  /// the items of a sequence, an item delimiter closing a sequence, a
  /// sequence delimiter closing an item, an item outside a sequence, a
  /// delimiter before the end of a defined-length item, an odd item length,
  /// an undefined-length sequence or item the input ends inside. A message
  /// is decoded with it on (ParseRawVRIntoDCM turns it on for its call);
  /// stored files keep the lenient reading.
  void SetStrictGrammar(bool on) { StrictGrammar = on; }
  bool StrictGrammarOn() const { return StrictGrammar; }
  /// What the element loop being run parses: the top level, the items of a
  /// sequence, or the content of an item (defined length: from a block).
  enum class ParseLevel : uint8_t { Top, Items, DefinedItems, ItemContent, DefinedItemContent };
  ParseLevel CurrentLevel() const { return Level; }

 protected:
  friend class NestingGuard;
  friend class LevelGuard;
  RTC* Dictionary = nullptr;
  bool OwnsDictionary = false;
  unsigned NestingDepth = 0;  // items and sequences being parsed right now
  bool StrictGrammar = false;
  ParseLevel Level = ParseLevel::Top;
};
