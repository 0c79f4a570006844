#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/ImplicitStreamFilter.h"
#include "ul/PDataTF.h"

class PDU_Service;

/// The value bytes of one incoming message PDV by PDV, as they arrive,
/// without gathering the message. Starts where Read left the service (the
/// message may begin in the P-DATA-TF of the one before) and leaves it where
/// the next Read goes on.
class PDVReader {
 public:
  PDVReader(PDU_Service& service, bool command) : Service(service), Command(command) {}
  /// The next bytes of the message, at most capacity; last is set with the
  /// bytes that end it (size may then be 0). False when it cannot go on: the
  /// peer released, aborted, vanished or timed out, or sent a PDU that does
  /// not belong here (answered with an A-ABORT). The service's failure
  /// record says why, as after a failed Read.
  bool Next(unsigned char* data, uint32_t capacity, uint32_t& size, bool& last);
  /// The bytes read make no message (detail says why): recorded and
  /// answered as Read answers a message that does not decode.
  void Refuse(const char* detail);

 private:
  bool NextPDV();
  bool OtherPDU(uint8_t type);
  bool Malformed(PDVFault fault);
  bool ReadFailed();

  PDU_Service& Service;
  bool Command;
  uint32_t ValueLeft = 0;  ///< value bytes of the current PDV not yet read
  uint8_t Control = 0;
  int Context = -1;  ///< the message's presentation context, once its first PDV is read
  bool Done = false;
};

/// Sends value bytes of one outgoing message as P-DATA-TF PDUs of one PDV
/// of at most the service's OutgoingPDVLimit bytes each, gathered into few writes. The last
/// fragment goes out only with Finish, so a message that Abort ends is never
/// seen whole.
class PDVWriter : public ByteSink {
 public:
  PDVWriter(PDU_Service& service, uint8_t context, bool command);
  void Put(const unsigned char* data, size_t size) override;
  /// Writes every PDV that is full; the one being filled waits for more.
  bool Send();
  /// Writes the rest with the last-fragment bit; false when the connection failed.
  bool Finish();
  /// Ends the association with an A-ABORT instead of the rest.
  void Abort();
  /// Value bytes taken so far.
  uint64_t Taken() const { return Total; }

 private:
  void ClosePDV(bool last);
  bool WriteGathered(size_t count);

  PDU_Service& Service;
  uint8_t Context;
  uint8_t Control;
  size_t Limit;  ///< value bytes of one PDV, within the peer's maximum PDU length
  std::unique_ptr<unsigned char[]> Gather;
  size_t Filled = 0;  ///< bytes of Gather in closed PDVs
  size_t Open = 0;    ///< value bytes of the PDV being filled, after its header at Gather + Filled
  uint64_t Total = 0;
};
