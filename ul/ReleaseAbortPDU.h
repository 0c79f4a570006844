#pragma once
#include <cstdint>

#include "model/Buffer.h"

/// A-RELEASE-RQ (type 5): 10 bytes.
class AReleaseRQ {
 public:
  uint8_t PDUType = 0x05;
  uint8_t Reserved1 = 0;
  uint32_t Length = 4;
  uint32_t Reserved2 = 0;

  virtual ~AReleaseRQ() = default;
  bool EncodeTo(Buffer& out);
  /// Reads after the type byte; the length read is not looked at.
  bool DecodeFrom(Buffer& in);
};

/// A-RELEASE-RP (type 6): 10 bytes.
class AReleaseRP {
 public:
  uint8_t PDUType = 0x06;
  uint8_t Reserved1 = 0;
  uint32_t Length = 4;
  uint32_t Reserved2 = 0;

  virtual ~AReleaseRP() = default;
  bool EncodeTo(Buffer& out);
  bool DecodeFrom(Buffer& in);
};

/// A-ABORT (type 7); this system always sends source 0, reason 1.
class AAbortRQ {
 public:
  uint8_t PDUType = 0x07;
  uint8_t Reserved1 = 0;
  uint32_t Length = 4;
  uint8_t Reserved2 = 0;
  uint8_t Reserved3 = 0;
  uint8_t Source = 0;
  uint8_t Reason = 1;

  virtual ~AAbortRQ() = default;
  bool EncodeTo(Buffer& out);
  bool DecodeFrom(Buffer& in);
};
