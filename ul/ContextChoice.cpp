// Contexts proposed per class with any transfer syntaxes, and the choice of
// the accepted context a data set can go on as it is held.
#include <string>
#include <vector>

#include "codec/PixelSyntax.h"
#include "ul/PDU_Service.h"

bool PDU_Service::AddPresentationContext(const UID& abstractSyntax, const std::vector<std::string>& transferSyntaxes) {
  if (transferSyntaxes.empty()) return false;
  ContextProposals.push_back({abstractSyntax, transferSyntaxes});
  return true;
}

void PDU_Service::RecordRefusal(FailureKind kind, const std::string& detail) {
  RecordFailure(kind, "").Detail = detail;
}

uint8_t PDU_Service::ChooseContext(DICOMDataObject* dataSet, const UID& abstractSyntax) {
  const std::string uid = WithoutPad(abstractSyntax).GetBuffer();
  struct Candidate {
    uint8_t Id;
    std::string Syntax;
  };
  std::vector<Candidate> candidates;  // accepted contexts of the class, in the order proposed
  Array<PresentationContext>& proposed = AAssociateRQ::ProposedContexts;
  for (unsigned i = 0; i < proposed.GetSize(); ++i) {
    if (!SameUID(proposed.Get(i).AbsSyntax.UIDValue, abstractSyntax)) continue;
    UID syntax;
    uint8_t id = proposed.Get(i).PresentationContextID;
    if (GetContextTransferSyntax(id, syntax)) candidates.push_back({id, WithoutPad(syntax).GetBuffer()});
  }
  if (candidates.empty()) {
    RecordFailure(FailureKind::NoContext, "").Detail =
        uid + (FindProposedContext(abstractSyntax) ? "" : " (not proposed)");
    return 0;
  }
  const std::string held = TextOf(dataSet ? dataSet->FindVR(0x0002, 0x0010) : nullptr);
  auto fits = [&](const Candidate& c) {
    return FindTransferSyntaxRow(c.Syntax.c_str()) >= 0 && PixelDataMismatch(dataSet, held, c.Syntax.c_str()).empty();
  };
  for (const Candidate& c : candidates)
    if (c.Syntax == held && fits(c)) return c.Id;
  for (int row = 0; TransferSyntaxTable[row].UID; ++row)
    for (const Candidate& c : candidates)
      if (c.Syntax == TransferSyntaxTable[row].UID && fits(c)) return c.Id;
  // Say for each accepted context why it cannot take the data set.
  std::string why;
  for (const Candidate& c : candidates) {
    std::string reason = FindTransferSyntaxRow(c.Syntax.c_str()) < 0
                             ? "unknown transfer syntax " + c.Syntax
                             : PixelDataMismatch(dataSet, held, c.Syntax.c_str());
    why += (why.empty() ? "" : "; ") + ("context " + std::to_string(c.Id) + ": " + reason);
  }
  RecordFailure(FailureKind::NoContext, "").Detail = uid + " that can carry the data set (" + why + ")";
  return 0;
}
