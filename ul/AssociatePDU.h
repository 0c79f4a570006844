#pragma once
#include <cstdint>

#include "model/Array.h"
#include "model/Buffer.h"
#include "ul/PDUItems.h"

/// The longest A-ASSOCIATE-RQ or -AC taken (PDU length field): 1 MB. A
/// longer one is refused before its items are read.
constexpr uint32_t MaxAssociateLength = 1048576;
inline bool IsOversizedAssociate(uint32_t length) { return length > MaxAssociateLength; }

/// A-ASSOCIATE-RQ (type 1): what a requester proposes. This and the other
/// PDU records hold their items by value; a PDU_Service owns one of each.
class AAssociateRQ {
 public:
  uint8_t PDUType = 0x01;
  uint8_t Reserved1 = 0;
  uint32_t Length = 0;
  uint16_t ProtocolVersion = 1;
  uint16_t Reserved2 = 0;
  char CalledTitle[17];   ///< 16 characters as on the wire and a 0
  char CallingTitle[17];  ///< 16 characters as on the wire and a 0
  unsigned char Reserved3[32] = {};
  ApplicationContextItem AppContext;
  Array<PresentationContext> ProposedContexts;
  UserInformation UserInfo;

  AAssociateRQ();
  virtual ~AAssociateRQ() = default;
  /// Sets every length field; the bytes of the whole PDU.
  uint32_t Size();
  /// Writes the whole PDU and flushes it once.
  bool EncodeTo(Buffer& out);
  /// Reads the PDU after its type byte; contexts are appended to the list.
  bool DecodeFrom(Buffer& in);
};

/// A-ASSOCIATE-AC (type 2): the acceptor's answer, one item per proposal.
class AAssociateAC {
 public:
  uint8_t PDUType = 0x02;
  uint8_t Reserved1 = 0;
  uint32_t Length = 0;
  uint16_t ProtocolVersion = 1;
  uint16_t Reserved2 = 0;
  char CalledTitle[17];
  char CallingTitle[17];
  unsigned char Reserved3[32] = {};
  ApplicationContextItem AppContext;
  Array<PresentationContextAccept> AcceptItems;
  UserInformation UserInfo;

  AAssociateAC();
  virtual ~AAssociateAC() = default;
  uint32_t Size();
  bool EncodeTo(Buffer& out);
  /// Empties AcceptItems, then reads the PDU after its type byte.
  bool DecodeFrom(Buffer& in);
};

/// A-ASSOCIATE-RJ (type 3). The initial values are what a service holds
/// when no rejection was ever received.
class AAssociateRJ {
 public:
  uint8_t PDUType = 0x03;
  uint8_t Reserved1 = 0;
  uint32_t Length = 4;
  uint8_t Reserved2 = 0;
  uint8_t Result = 1;
  uint8_t Source = 3;
  uint8_t Reason = 1;

  virtual ~AAssociateRJ() = default;
  bool EncodeTo(Buffer& out);
  /// Reads after the type byte; the length read is not looked at.
  bool DecodeFrom(Buffer& in);
};
