#pragma once
#include <cstdint>

#include "model/Array.h"
#include "model/Buffer.h"
#include "model/UID.h"

/// One byte from in, 0 when none is left.
uint8_t ReadUInt8(Buffer& in);
void WriteUInt8(Buffer& out, uint8_t value);
/// Writes four one-byte fields in the order given.
void WriteUInt8s(Buffer& out, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
/// Reads four one-byte fields in the order given.
void ReadUInt8s(Buffer& in, uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d);
/// Sets big-endian order and writes a PDU's type, reserved byte and 32-bit length.
void WritePDUHeader(Buffer& out, uint8_t type, uint8_t reserved, uint32_t length);
/// Sets big-endian order and reads a PDU's reserved byte and length (the type is read already).
void ReadPDUHeader(Buffer& in, uint8_t& reserved, uint32_t& length);
/// Reads and drops count bytes a block at a time, so a long run of unwanted
/// bytes is never held whole; false when the input ends first.
bool SkipInSteps(Buffer& in, uint32_t count);

/// The shape of every item that carries one UID: type, reserved, length, text.
class UIDItem {
 public:
  uint8_t ItemType;
  uint8_t Reserved1 = 0;
  uint16_t Length = 0;
  UID UIDValue;

  explicit UIDItem(uint8_t type) : ItemType(type) {}
  UIDItem(uint8_t type, const UID& value) : ItemType(type), UIDValue(value) {}
  /// Sets Length from the UID; the bytes of the whole item.
  uint32_t Size();
  /// Writes the item (no terminator, no pad byte); nothing is flushed.
  void EncodeTo(Buffer& out);
  /// Reads reserved, length and text after the type byte (read here too when
  /// withType). A text longer than the record holds is consumed and refused.
  bool DecodeFrom(Buffer& in, bool withType = false);
};

class ApplicationContextItem : public UIDItem {
 public:
  ApplicationContextItem() : UIDItem(0x10) {}
};
class AbstractSyntax : public UIDItem {
 public:
  AbstractSyntax() : UIDItem(0x30) {}
  explicit AbstractSyntax(const UID& value) : UIDItem(0x30, value) {}
};
class TransferSyntax : public UIDItem {
 public:
  TransferSyntax() : UIDItem(0x40) {}
  explicit TransferSyntax(const UID& value) : UIDItem(0x40, value) {}
};
class ImplementationClassItem : public UIDItem {
 public:
  ImplementationClassItem() : UIDItem(0x52) {}
};
class ImplementationVersionItem : public UIDItem {
 public:
  ImplementationVersionItem() : UIDItem(0x55) {}
};

/// SCP/SCU role selection (0x54): filled when read, never written.
class RoleSelectionItem {
 public:
  uint8_t ItemType = 0x54;
  uint8_t Reserved1 = 0;
  uint16_t Length = 0;
  UID SOPClassUID;
  uint8_t SCURole = 0;
  uint8_t SCPRole = 0;
};

/// Maximum length sub-item (0x51).
class MaximumLengthItem {
 public:
  uint8_t ItemType = 0x51;
  uint8_t Reserved1 = 0;
  uint16_t Length = 4;
  uint32_t MaximumLength = 0;
};

/// User information item (0x50).
class UserInformation {
 public:
  uint8_t ItemType = 0x50;
  uint8_t Reserved1 = 0;
  uint16_t Length = 0;
  uint32_t UnparsedLength = 0;  ///< bytes of sub-items read and not kept on the wire
  MaximumLengthItem MaxLength;
  ImplementationClassItem ImpClass;
  ImplementationVersionItem ImpVersion;
  RoleSelectionItem RoleSelect;

  /// Sets the length fields; the bytes of the whole item as written.
  uint32_t Size();
  void EncodeTo(Buffer& out);
  /// Reads after the type byte; the record is not cleared first, so a
  /// sub-item that is absent keeps what the record held. Sub-items this
  /// library does not negotiate are skipped by their own length. Length is
  /// left as it arrived. False when a sub-item runs past the item (the rest
  /// of the item is consumed) or a text does not fit its record.
  bool DecodeFrom(Buffer& in);
};

/// A proposed presentation context (0x20).
class PresentationContext {
 public:
  uint8_t ItemType = 0x20;
  uint8_t Reserved1 = 0;
  uint16_t Length = 0;
  uint8_t PresentationContextID;  ///< an odd draw at creation
  uint8_t Reserved2 = 0;
  uint8_t Reserved3 = 0;
  uint8_t Reserved4 = 0;
  AbstractSyntax AbsSyntax;
  Array<TransferSyntax> TrnSyntax;

  PresentationContext();
  PresentationContext(const PresentationContext&) = default;
  PresentationContext& operator=(const PresentationContext&) = default;
  uint32_t Size();
  void EncodeTo(Buffer& out);
  /// Reads after the type byte; a sub-item text too long for its record fails.
  bool DecodeFrom(Buffer& in);
};

/// The answer to one proposed context (0x21). Result: 0 acceptance, 2 no
/// reason, 3 abstract syntax not supported, 4 transfer syntaxes not supported.
class PresentationContextAccept {
 public:
  uint8_t ItemType = 0x21;
  uint8_t Reserved1 = 0;
  uint16_t Length = 0;
  uint8_t PresentationContextID;  ///< a plain draw at creation
  uint8_t Reserved2 = 0;
  uint8_t Result = 2;
  uint8_t Reserved4 = 0;
  TransferSyntax TrnSyntax;

  PresentationContextAccept();
  PresentationContextAccept(const PresentationContextAccept&) = default;
  PresentationContextAccept& operator=(const PresentationContextAccept&) = default;
  uint32_t Size();
  void EncodeTo(Buffer& out);
  bool DecodeFrom(Buffer& in);
};
