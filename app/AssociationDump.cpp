/*
 * Prints an association request or acceptance to standard output as indented text. The overloads
 * that take a service fetch its record and pass it to the overload for that record, which writes
 * the heading and then the titles and contexts. Both request dumps run through one helper and
 * differ in the transfer syntaxes and the blank line after the heading.
 */
#include "app/AssociationDump.h"

#include <cstdio>
#include <cstring>

#include "ul/AssociatePDU.h"
#include "ul/PDUItems.h"
#include "ul/PDU_Service.h"

namespace {

// Titles are 16 characters as stored; copied so a title without its 0 stops there.
void PrintTitles(const char* calling, const char* called, const UID& context) {
  // The 17th byte is never written, so it stays 0 and ends a title that fills all 16. Each copy
  // replaces all 16 characters, so a short called title keeps no tail of the calling one. Both
  // fields must have 16 readable bytes.
  char title[17] = {};
  std::memcpy(title, calling, 16);
  std::printf("\tCalling Application Title : \"%s\"\n", title);
  std::memcpy(title, called, 16);
  std::printf("\tCalled Application Title : \"%s\"\n", title);
  std::printf("\tApplication Context : \"%s\"\n", context.GetBuffer());
}

void PrintRequest(AAssociateRQ& request, bool withTransferSyntaxes) {
  PrintTitles(request.CallingTitle, request.CalledTitle, request.AppContext.UIDValue);
  Array<PresentationContext>& contexts = request.ProposedContexts;
  std::printf("\tNumber of Proposed Presentation Contexts: %d\n",
              static_cast<int>(contexts.GetSize()));
  for (unsigned i = 0; i < contexts.GetSize(); ++i) {
    PresentationContext& context = contexts.Get(i);
    // The number is the position in the list, from 0, not the presentation context ID: two
    // contexts print as 0 and 1.
    std::printf("\tPresentation Context %d \"%s\"\n", static_cast<int>(i),
                context.AbsSyntax.UIDValue.GetBuffer());
    if (!withTransferSyntaxes) continue;
    for (unsigned j = 0; j < context.TrnSyntax.GetSize(); ++j)
      std::printf("\t\tTransfer Syntax: \"%s\"\n",
                  context.TrnSyntax.Get(j).UIDValue.GetBuffer());
  }
}

}  // namespace

void DumpAssociateRQ(AAssociateRQ& request) {
  std::printf("A-ASSOCIATE-RQ Packet Dump\n\n");
  PrintRequest(request, true);
}

void DumpAssociateRQBrief(AAssociateRQ& request) {
  std::printf("A-ASSOCIATE-RQ Packet Dump\n");
  PrintRequest(request, false);
}

void DumpAssociateAC(AAssociateAC& acceptance) {
  std::printf("A-ASSOCIATE-AC Packet Dump\n\n");
  PrintTitles(acceptance.CallingTitle, acceptance.CalledTitle, acceptance.AppContext.UIDValue);
  Array<PresentationContextAccept>& items = acceptance.AcceptItems;
  std::printf("\tNumber of Accepted Presentation Contexts: %d\n",
              static_cast<int>(items.GetSize()));
  for (unsigned i = 0; i < items.GetSize(); ++i) {
    PresentationContextAccept& item = items.Get(i);
    // An accepted item carries no abstract syntax, so its ID is what ties it to a proposed
    // context; the bracketed number is only the list position.
    std::printf("\t[%d] Presentation Context ID=%d\n\t\tTransfer Syntax: \"%s\"\n",
                static_cast<int>(i), item.PresentationContextID,
                item.TrnSyntax.UIDValue.GetBuffer());
  }
}

void DumpAssociateRQ(PDU_Service& service) { DumpAssociateRQ(service.Request()); }
void DumpAssociateRQBrief(PDU_Service& service) { DumpAssociateRQBrief(service.Request()); }
void DumpAssociateAC(PDU_Service& service) { DumpAssociateAC(service.Acceptance()); }
