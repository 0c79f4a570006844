#pragma once
#include <cstdint>

#include "model/Buffer.h"

class PDU_Service;

/// The most value bytes one outgoing P-DATA-TF (one PDV) carries.
constexpr uint32_t MaxPDVData = 4096;

/// Drops what waits in a buffer's input; between messages the payload holds
/// nothing, so no byte of one message can surface in the next.
void DiscardInput(Buffer& buffer);
/// Drops what waits in a buffer's output unsent.
void DiscardOutput(Buffer& buffer);

/// P-DATA-TF (type 4) and the state of the message being read or written.
/// Part of one PDU_Service, which owns it; the service's thread rules apply.
class PDataTF {
 public:
  uint8_t PDUType = 0x04;
  uint8_t Reserved1 = 0;
  /// Reading: bytes of the current P-DATA-TF not yet consumed, 0 between PDUs.
  uint32_t Length = 0;
  /// Outgoing: the encoded object; incoming: the PDV values collected so far.
  LinkedBuffer Payload;
  uint32_t MessageComplete = 0;
  uint32_t PDVLength = 0;
  uint8_t PDVContextID = 0;
  uint8_t PDVControlHeader = 0;
  uint8_t MessageContextID = 0;
  uint8_t MessageControl = 0;  ///< bit 0 command, bit 1 last fragment

  PDataTF();
  virtual ~PDataTF() = default;
  /// Sends the payload as P-DATA-TF PDUs of one PDV each; true.
  bool EncodeTo(PDU_Service& service);
  /// Reads PDVs of the current P-DATA-TF after its type byte; false on a
  /// malformed item.
  bool DecodeFrom(PDU_Service& service);
};
