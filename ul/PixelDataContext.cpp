/*
 * Checks, before a data set is sent, that encapsulated pixel data would not land on a context
 * negotiated for an uncompressed transfer syntax.
 */
#include "ul/PixelDataContext.h"

#include "codec/CodecService.h"
#include "model/ReportError.h"
#include "ul/PDU_Service.h"

const char* ChosenTransferSyntax(PDU_Service& service, const UID& abstractSyntax) {
  // Table order decides when several syntaxes are accepted, so reordering rows changes the choice;
  // a null UID ends the table.
  for (int row = 0; TransferSyntaxTable[row].UID; ++row)
    if (service.FindAcceptedContext(abstractSyntax, UID(TransferSyntaxTable[row].UID)))
      return TransferSyntaxTable[row].UID;
  return nullptr;
}

bool PixelDataFitsContext(PDU_Service& service, DICOMObject* dataSet, const UID& abstractSyntax) {
  if (!HoldsEncapsulatedPixelData(dataSet)) return true;
  const char* syntax = ChosenTransferSyntax(service, abstractSyntax);
  if (!syntax || CarriesEncapsulatedPixelData(syntax)) return true;
  // The syntax is non-null here, so this repeats the lookup that chose it.
  ReportError(2,
              "Encapsulated pixel data cannot go on presentation context %d, whose transfer "
              "syntax is uncompressed; the data set was not sent\n",
              service.FindAcceptedContext(abstractSyntax, UID(syntax)));
  return false;
}
