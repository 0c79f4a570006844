/*
 * Turns a failure at the remote into a status and a short text, and puts both into a response
 * command. One comment function starts from a ServiceFailure, the other from a presentation
 * context result, and both cut the text to what the element may hold. BuildOwnAnswer does not cut
 * or check what it is given, so a comment from elsewhere must already fit.
 */
#include "app/RelayAnswers.h"

#include "model/DICOMObject.h"
#include "ul/DicomCodes.h"
#include "ul/ServiceFailure.h"

namespace {

// An Error Comment is one LO value.
constexpr size_t CommentLimit = 64;

// Cuts at the end, so the remote's name and the start of the cause survive.
std::string Cut(std::string text) {
  if (text.size() > CommentLimit) text.resize(CommentLimit);
  return text;
}

std::string WithSystemText(const std::string& words, const ServiceFailure& f) {
  return f.SystemText.empty() ? words : words + ": " + f.SystemText;
}

// The cause in the words of the cause lines, short enough for the comment.
std::string Cause(const ServiceFailure& f) {
  switch (f.Kind) {
    case FailureKind::Resolver: return WithSystemText("cannot resolve host", f);
    case FailureKind::Connect: return WithSystemText("cannot connect", f);
    case FailureKind::TimeOut: return "no answer within " + std::to_string(f.TimeOutSeconds) + " s";
    case FailureKind::Rejected: return std::string("rejected: ") + RejectReasonMeaning(f.RejectSource, f.RejectReason);
    case FailureKind::NoAcceptedContext: return "no presentation context accepted";
    case FailureKind::Aborted:
      return std::string("aborted: ") + AbortSourceMeaning(f.AbortSource) + "; " +
             AbortReasonMeaning(f.AbortSource, f.AbortReason);
    case FailureKind::Closed: return "connection closed";
    case FailureKind::Released: return "association released";
    case FailureKind::MalformedPDU: return "malformed PDU";
    case FailureKind::Send: return WithSystemText("cannot send", f);
    // Kinds without words of their own fall back to their plain name.
    default: return FailureKindName(f.Kind);
  }
}

}  // namespace

uint16_t RemoteFailureStatus(uint16_t command) {
  switch (command) {
    case 0x0001: return 0xA700;
    case 0x0010:
    case 0x0020:
    case 0x0021: return 0xC000;
    default: return 0x0110;
  }
}

std::string RemoteFailureComment(const std::string& remote, const ServiceFailure& failure) {
  return Cut("remote " + remote + " " + Cause(failure));
}

std::string RemoteContextComment(const std::string& remote, uint8_t result) {
  // 0xFF is a marker, not a result a peer gave, so it is handled before the lookup of meanings.
  if (result == 0xFF) return Cut("remote " + remote + ": SOP class not proposed");
  return Cut("remote " + remote + ": " + ContextResultMeaning(result));
}

void BuildOwnAnswer(const RequestKey& request, uint16_t status, const std::string& comment,
                    DICOMCommandObject& response) {
  // A refused element stays with the caller and is deleted here; a null one is skipped, leaving
  // the response without that element.
  auto push = [&](VR* vr) {
    if (vr && !response.Push(vr)) delete vr;
  };
  if (!request.SOPClass.empty()) push(NewUIDVR(0x0000, 0x0002, request.SOPClass.c_str()));
  // The high bit turns a request command into its response: 0x0020 becomes 0x8020.
  push(NewUInt16VR(0x0000, 0x0100, static_cast<uint16_t>(request.Command | 0x8000)));
  push(NewUInt16VR(0x0000, 0x0120, request.MessageID));
  // 0x0101 says that no data set follows.
  push(NewUInt16VR(0x0000, 0x0800, 0x0101));
  push(NewUInt16VR(0x0000, 0x0900, status));
  if (!comment.empty()) push(NewTextVR(0x0000, 0x0902, comment.c_str(), "LO"));
  if (!request.SOPInstance.empty()) push(NewUIDVR(0x0000, 0x1000, request.SOPInstance.c_str()));
}
