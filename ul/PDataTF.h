#pragma once
#include <cstdint>

#include "codec/ValueScanner.h"
#include "model/Buffer.h"

class PDU_Service;

/// The most value bytes one outgoing P-DATA-TF (one PDV) carries.
constexpr uint32_t MaxPDVData = 4096;

/// Drops what waits in a buffer's input; between messages the payload holds
/// nothing, so no byte of one message can surface in the next.
void DiscardInput(Buffer& buffer);
/// Drops what waits in a buffer's output unsent.
void DiscardOutput(Buffer& buffer);

/// Why a P-DATA-TF could not be taken; None when it was, or when only the
/// connection failed.
enum class PDVFault {
  None,
  LengthBelowTwo,    ///< no room for the PDV's context id and control header
  PastPDU,           ///< the PDV (or its length field) runs past its PDU
  MixedContexts,     ///< a message's PDVs name different presentation contexts
  MixedCommandData,  ///< a message's PDVs mix command and data set fragments
  MessageTooLarge,   ///< the message would outgrow the sizes it is counted in
};

/// A PDV item length against the bytes left of its PDU after the length field.
PDVFault CheckPDVLength(uint32_t pdvLength, uint32_t leftInPDU);
/// A PDV after the first of its message: same context, same kind (bit 0).
PDVFault CheckPDVJoinsMessage(uint8_t messageContext, uint8_t messageControl, uint8_t context, uint8_t control);
/// A message of collected bytes taking added more, against limit.
PDVFault CheckMessageSize(uint32_t collected, uint32_t added, uint32_t limit);
/// The A-ABORT reason the service provider gives for a fault.
uint8_t PDVFaultAbortReason(PDVFault fault);
/// What the failure record says of a fault.
const char* PDVFaultText(PDVFault fault);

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
  /// Why the last DecodeFrom failed, None when the connection did.
  PDVFault Fault = PDVFault::None;
  /// The most bytes one received message may hold; only tests lower it.
  uint32_t MessageSizeLimit = 0xFFFFFFFF;

  PDataTF();
  virtual ~PDataTF() = default;
  /// Sends the payload as P-DATA-TF PDUs of one PDV each; true.
  bool EncodeTo(PDU_Service& service);
  /// Reads PDVs of the current P-DATA-TF after its type byte; false on a
  /// malformed item (Fault says which) or a failed read.
  bool DecodeFrom(PDU_Service& service);
  /// Forgets the message being read.
  void ResetMessage();

 private:
  /// Moves count PDV value bytes to the payload, each large value of a data
  /// set into a block of its own that the decoder then takes as it stands.
  bool GatherValues(PDU_Service& service, uint32_t count);
  /// Opens a message with its first PDV.
  void StartMessage(PDU_Service& service, uint8_t context, uint8_t control);

  bool MessageOpen = false;  ///< a PDV of the message being read was taken
  uint8_t MessageFirstControl = 0;
  ValueScanner Layout;
};
