#pragma once
#include <cstdint>
#include <memory>

#include "codec/ImplicitStreamFilter.h"
#include "ul/PDVStream.h"

class PDU_Service;

/// Carries the data set of a request from the incoming association to the
/// outgoing one PDV by PDV as it arrives, in the form the encoder would give
/// it, holding a few PDVs instead of the whole data set. The remote sees the
/// last fragment only when the whole data set arrived; anything else ends
/// the outgoing association with an A-ABORT.
class DataSetRelay {
 public:
  explicit DataSetRelay(PDU_Service& incoming);
  DataSetRelay(const DataSetRelay&) = delete;
  DataSetRelay& operator=(const DataSetRelay&) = delete;
  ~DataSetRelay();
  /// Waits for the data set's first bytes; false when none came (the
  /// incoming association ended, nothing is to be forwarded).
  bool Begin();
  /// Forwards what came and the rest on the context; true when the data set
  /// went out whole. False after the incoming peer failed midway (the
  /// outgoing association is then aborted) or the outgoing connection failed.
  bool Forward(PDU_Service& outgoing, uint8_t context);
  /// Reads the rest of the data set and forwards nothing, for a request the
  /// gateway answers itself; false when the incoming peer failed or the
  /// bytes make no data set (refused as Forward refuses them).
  bool Drain();

 private:
  PDVReader Reader;
  std::unique_ptr<unsigned char[]> Piece;
  uint32_t PieceSize = 0;
  bool PieceLast = false;
};
