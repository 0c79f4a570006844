// Finds the studies of a patient (all with "*") and prints ID, date and UID of each.
// usage: find host port patient-id [calling-title [called-title]]
#include <cstdio>

#include "model/ReportError.h"
#include "ul/DicomCodes.h"
#include "ul/DimseJobs.h"
#include "ul/PDU_Service.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: find host port patient-id [calling-title [called-title]]\n");
    return 2;
  }
  ErrorHandler = [](int, const char*, int) {};  // the causes come from Failure()
  PDU_Service association;
  association.SetLocalTitle(argc > 4 ? argv[4] : "FINDSCU");
  association.SetRemoteTitle(argc > 5 ? argv[5] : "ANY-SCP");
  association.AddAbstractSyntax(UID(uid::StudyRootFind));
  DICOMDataObject query;  // the keys to match, and the empty ones to return
  query.SetText(tag::QueryRetrieveLevel, "STUDY", "CS");
  query.SetText(tag::PatientID, argv[3], "LO");
  query.SetText(tag::StudyDate, "", "DA");
  query.SetText(tag::StudyInstanceUID, "", "UI");
  std::optional<uint16_t> status;
  if (association.Connect(argv[1], argv[2]))
    status = Find(association, uid::StudyRootFind, query, [](DICOMDataObject& match) {
      std::printf("%s %s %s\n", match.FindText(tag::PatientID).value_or("-").c_str(),
                  match.FindText(tag::StudyDate).value_or("-").c_str(),
                  match.FindText(tag::StudyInstanceUID).value_or("-").c_str());
    });
  if (!status) {
    std::printf("C-FIND failed: %s\n", association.Failure().Describe().c_str());
    return 1;
  }
  association.Close();
  std::printf("C-FIND status 0x%04x (%s)\n", *status, StatusMeaning(CommandCFindRSP, *status).c_str());
  return *status == StatusSuccess ? 0 : 1;
}
