#include "ul/ReleaseAbortPDU.h"

#include "ul/PDUItems.h"

namespace {

template <class PDU>
bool EncodeRelease(PDU& pdu, Buffer& out) {
  out.OutEndian = BigEndian;
  pdu.Length = 4;
  WriteUInt8(out, pdu.PDUType);
  WriteUInt8(out, pdu.Reserved1);
  out.WriteUInt32(pdu.Length);
  out.WriteUInt32(pdu.Reserved2);
  return out.Flush();
}

template <class PDU>
bool DecodeRelease(PDU& pdu, Buffer& in) {
  in.InEndian = BigEndian;
  pdu.Reserved1 = ReadUInt8(in);
  in.ReadUInt32(pdu.Length);
  in.ReadUInt32(pdu.Reserved2);
  return true;
}

}  // namespace

bool AReleaseRQ::EncodeTo(Buffer& out) { return EncodeRelease(*this, out); }
bool AReleaseRQ::DecodeFrom(Buffer& in) { return DecodeRelease(*this, in); }
bool AReleaseRP::EncodeTo(Buffer& out) { return EncodeRelease(*this, out); }
bool AReleaseRP::DecodeFrom(Buffer& in) { return DecodeRelease(*this, in); }

bool AAbortRQ::EncodeTo(Buffer& out) {
  out.OutEndian = BigEndian;
  Length = 4;
  WriteUInt8(out, PDUType);
  WriteUInt8(out, Reserved1);
  out.WriteUInt32(Length);
  WriteUInt8(out, Reserved2);
  WriteUInt8(out, Reserved3);
  WriteUInt8(out, Source);
  WriteUInt8(out, Reason);
  return out.Flush();
}

bool AAbortRQ::DecodeFrom(Buffer& in) {
  in.InEndian = BigEndian;
  Reserved1 = ReadUInt8(in);
  in.ReadUInt32(Length);
  Reserved2 = ReadUInt8(in);
  Reserved3 = ReadUInt8(in);
  Source = ReadUInt8(in);
  Reason = ReadUInt8(in);
  return true;
}
