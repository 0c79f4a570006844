/*
 * Writes and reads the PDUs that end an association. The release request and reply share one
 * layout and so one pair of templates; the abort has four single bytes in place of the 32-bit
 * field.
 */
#include "ul/ReleaseAbortPDU.h"

#include "ul/PDUItems.h"

namespace {

template <class PDU>
bool EncodeRelease(PDU& pdu, Buffer& out) {
  // Set again because DecodeFrom may have left a peer's length here. The 4 counts only what
  // follows the six header bytes.
  pdu.Length = 4;
  WritePDUHeader(out, pdu.PDUType, pdu.Reserved1, pdu.Length);
  out.WriteUInt32(pdu.Reserved2);
  return out.Flush();
}

template <class PDU>
bool DecodeRelease(PDU& pdu, Buffer& in) {
  ReadPDUHeader(in, pdu.Reserved1, pdu.Length);
  in.ReadUInt32(pdu.Reserved2);
  return true;
}

}  // namespace

bool AReleaseRQ::EncodeTo(Buffer& out) { return EncodeRelease(*this, out); }
bool AReleaseRQ::DecodeFrom(Buffer& in) { return DecodeRelease(*this, in); }
bool AReleaseRP::EncodeTo(Buffer& out) { return EncodeRelease(*this, out); }
bool AReleaseRP::DecodeFrom(Buffer& in) { return DecodeRelease(*this, in); }

bool AAbortRQ::EncodeTo(Buffer& out) {
  Length = 4;
  WritePDUHeader(out, PDUType, Reserved1, Length);
  WriteUInt8s(out, Reserved2, Reserved3, Source, Reason);
  return out.Flush();
}

bool AAbortRQ::DecodeFrom(Buffer& in) {
  ReadPDUHeader(in, Reserved1, Length);
  ReadUInt8s(in, Reserved2, Reserved3, Source, Reason);
  return true;
}
