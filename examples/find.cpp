// Finds the studies of a patient and prints ID, date and Study Instance UID of each.
// usage: find host port patient-id [calling-title [called-title]]
#include <cstdio>

#include "model/ReportError.h"
#include "ul/DimseJobs.h"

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
  for (Tag key : {tag::StudyDate, tag::StudyInstanceUID}) query.SetText(key, "");  // VRs from the dictionary
  auto print = [](DICOMDataObject& match) {  // the three keys of each match on one line
    for (Tag key : {tag::PatientID, tag::StudyDate, tag::StudyInstanceUID})
      std::printf("%s%c", match.FindText(key).value_or("-").c_str(), key.Element == 0x000D ? '\n' : ' ');
  };
  std::optional<uint16_t> status =
      association.Connect(argv[1], argv[2]) ? Find(association, uid::StudyRootFind, query, print) : std::nullopt;
  if (!status) {
    std::printf("C-FIND failed: %s\n", association.Failure().Describe().c_str());
    return 1;
  }
  std::printf("C-FIND status 0x%04x (%s)\n", *status, StatusMeaning(CommandCFindRSP, *status).c_str());
  return *status == StatusSuccess ? 0 : 1;
}
