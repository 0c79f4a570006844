/*
 * Puts a recorded ServiceFailure into words. Describe picks a sentence by Kind and fills it from
 * the fields that belong to that kind, while small helpers supply the shared pieces: the peer, the
 * system's reason, what was awaited and the numeric codes. The optional pieces bring their own
 * leading space or colon and vanish when their field is empty, so the sentence closes up without
 * gaps. Nothing here changes the failure, which can be described again with or without the peer.
 */
#include "ul/ServiceFailure.h"

#include <cstdio>

#include "ul/DicomCodes.h"

namespace {

std::string Peer(const ServiceFailure& f) {
  return Printable(f.PeerHost) + " port " + std::to_string(f.PeerPort);
}

std::string WithText(std::string line, const ServiceFailure& f) {
  if (!f.SystemText.empty()) line += ": " + f.SystemText;
  return line;
}

std::string Waiting(const ServiceFailure& f) {
  return f.Awaiting.empty() ? std::string() : " (waiting for " + f.Awaiting + ")";
}

// The third pair is left out when c is null: "source", 2, "reason", 0 gives " (source 2, reason
// 0)".
std::string Numbers(const char* a, int x, const char* b, int y, const char* c = nullptr, int z = 0) {
  std::string text = " (" + std::string(a) + " " + std::to_string(x) + ", " + b + " " + std::to_string(y);
  if (c) text += ", " + std::string(c) + " " + std::to_string(z);
  return text + ")";
}

// Joins the contexts with "; " in the order they were recorded, each with its syntax and the
// reason it was refused.
std::string Refused(const ServiceFailure& f) {
  std::string text;
  for (const RefusedContext& c : f.RefusedContexts) {
    if (!text.empty()) text += "; ";
    text += Printable(c.AbstractSyntax) + " ";
    // 0xFF is this program's own mark for a context the acceptance left out, so it must be caught
    // before the result is looked up as a code.
    if (c.Result == 0xFF)
      text += "not answered";
    else
      text += std::string(ContextResultMeaning(c.Result)) + " (result " + std::to_string(c.Result) + ")";
  }
  // An empty list still has to give text, since Describe puts this after a colon.
  return text.empty() ? "no context answered" : text;
}

}  // namespace

// Describe compares Awaiting with this text to tell a failed handshake from a later TLS failure,
// so whoever records a handshake failure must use this constant.
const char* const TlsHandshakeAwaited = "the TLS handshake";

std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, fall below
  // 0x20 and be escaped. This way UTF-8 text passes unchanged.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      // Holds the backslash, the x, two digits and the closing NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

const char* FailureKindName(FailureKind kind) {
  // There is no default case, so a compiler that checks enum switches can point out a kind added
  // without a name.
  switch (kind) {
    case FailureKind::None: return "none";
    case FailureKind::Resolver: return "resolver";
    case FailureKind::Connect: return "connect";
    case FailureKind::TimeOut: return "time-out";
    case FailureKind::Rejected: return "rejection";
    case FailureKind::NoAcceptedContext: return "no accepted context";
    case FailureKind::Aborted: return "abort";
    case FailureKind::Closed: return "closed";
    case FailureKind::Released: return "released";
    case FailureKind::MalformedPDU: return "malformed PDU";
    case FailureKind::Listen: return "listen";
    case FailureKind::Accept: return "accept";
    case FailureKind::Send: return "send";
    case FailureKind::NoContext: return "no context";
    case FailureKind::Encode: return "encode";
    case FailureKind::NotConnected: return "not connected";
    case FailureKind::BadResponse: return "bad response";
    case FailureKind::Tls: return "TLS";
  }
  return "unknown";
}

std::string ServiceFailure::Describe(bool namePeer) const {
  // Both pieces are empty without the peer, so a time-out of 30 s reads "no answer from host port
  // 104 within 30 s" or just "no answer within 30 s".
  const std::string by = namePeer ? " by " + Peer(*this) : "";
  const std::string from = namePeer ? " from " + Peer(*this) : "";
  switch (Kind) {
    case FailureKind::None:
      return "no failure";
    case FailureKind::Resolver:
      return WithText("cannot resolve host " + Printable(PeerHost), *this);
    case FailureKind::Connect:
      return WithText(namePeer ? "cannot connect to " + Peer(*this) +
                                     (TriedAddress.empty() ? "" : " (" + TriedAddress + ")")
                               : "cannot connect",
                      *this);
    case FailureKind::TimeOut:
      return "no answer" + from + " within " + std::to_string(TimeOutSeconds) + " s" + Waiting(*this);
    case FailureKind::Rejected:
      // OwnDecision turns the direction round: "association from" a peer was rejected here,
      // "association rejected by" a peer was refused there.
      return (OwnDecision ? (namePeer ? "association" + from + " rejected: " : std::string("rejected: "))
                          : "association rejected" + by + ": ") +
             RejectResultMeaning(RejectResult) + "; " +
             RejectReasonMeaning(RejectSource, RejectReason) +
             Numbers("result", RejectResult, "source", RejectSource, "reason", RejectReason);
    case FailureKind::NoAcceptedContext:
      return "no presentation context accepted" + (OwnDecision ? from : by) + ": " + Refused(*this);
    case FailureKind::Aborted:
      return "association aborted" + by + Waiting(*this) + ": " + AbortSourceMeaning(AbortSource) + "; " +
             AbortReasonMeaning(AbortSource, AbortReason) + Numbers("source", AbortSource, "reason", AbortReason);
    case FailureKind::Closed:
      return WithText("connection closed" + by + Waiting(*this), *this);
    case FailureKind::Released:
      return "association released" + by + Waiting(*this);
    case FailureKind::MalformedPDU:
      return "malformed PDU" + from + Waiting(*this) + (Detail.empty() ? "" : ": " + Printable(Detail));
    case FailureKind::Listen:
      return WithText("cannot listen on port " + std::to_string(PeerPort), *this);
    case FailureKind::Accept:
      return WithText("cannot accept on port " + std::to_string(PeerPort), *this);
    case FailureKind::Send:
      // No system text means that no system call failed but the wait ran out, so the line gives
      // the seconds instead.
      if (SystemText.empty()) return "peer" + (namePeer ? " " + Peer(*this) : "") + " took no data within " +
                                     std::to_string(TimeOutSeconds) + " s";
      return WithText("cannot send" + (namePeer ? " to " + Peer(*this) : ""), *this);
    case FailureKind::NoContext:
      return "no accepted presentation context for " + Printable(Detail) + (namePeer ? " with " + Peer(*this) : "");
    case FailureKind::Encode:
      return "cannot encode the message for " + Printable(Detail);
    case FailureKind::NotConnected:
      return "not connected";
    case FailureKind::BadResponse:
      return Detail + from;
    case FailureKind::Tls:
      // Compares the characters, not the pointers, as Awaiting is a std::string. The handshake
      // wording already says what was awaited, so Waiting is left out.
      if (Awaiting == TlsHandshakeAwaited)
        return WithText(namePeer ? "TLS handshake with " + Peer(*this) + " failed" : "TLS handshake failed", *this);
      return WithText("TLS failure" + (namePeer ? " with " + Peer(*this) : "") + Waiting(*this), *this);
  }
  return "unknown failure";
}
