#include "app/DataSetRelay.h"

#include <new>

#include "ul/PDU_Service.h"

namespace {

// Bytes taken from the incoming association at a time: a whole PDV of the
// largest PDU the gateway announces (16 KB).
constexpr uint32_t PieceCapacity = 16384;

class Discard : public ByteSink {
 public:
  void Put(const unsigned char*, size_t) override {}
};

}  // namespace

DataSetRelay::DataSetRelay(PDU_Service& incoming)
    : Reader(incoming, false), Piece(new (std::nothrow) unsigned char[PieceCapacity]) {}

DataSetRelay::~DataSetRelay() = default;

bool DataSetRelay::Begin() { return Piece && Reader.Next(Piece.get(), PieceCapacity, PieceSize, PieceLast); }

bool DataSetRelay::Forward(PDU_Service& outgoing, uint8_t context) {
  PDVWriter writer(outgoing, context, false);
  ImplicitStreamFilter filter(writer);
  for (;;) {
    // bytes that are no data set, or one that ends inside an element, are
    // refused as the decoder refuses them
    if (!filter.Feed(Piece.get(), PieceSize) || (PieceLast && !filter.AtEnd())) {
      Reader.Refuse("message that does not decode");
      break;
    }
    if (PieceLast) return writer.Finish();
    if (!writer.Send()) return false;
    if (!Reader.Next(Piece.get(), PieceCapacity, PieceSize, PieceLast)) break;
  }
  writer.Abort();
  return false;
}

bool DataSetRelay::Drain() {
  Discard nowhere;
  ImplicitStreamFilter filter(nowhere);
  for (;;) {
    if (!filter.Feed(Piece.get(), PieceSize) || (PieceLast && !filter.AtEnd())) {
      Reader.Refuse("message that does not decode");
      return false;
    }
    if (PieceLast) return true;
    if (!Reader.Next(Piece.get(), PieceCapacity, PieceSize, PieceLast)) return false;
  }
}
