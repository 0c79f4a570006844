// Moves one study to another AE title and prints the progress and the outcome.
// usage: move host port study-instance-uid destination [calling-title [called-title]]
#include <cstdio>

#include "model/ReportError.h"
#include "ul/DimseJobs.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: move host port study-instance-uid destination [calling-title [called-title]]\n");
    return 2;
  }
  ErrorHandler = [](int, const char*, int) {};  // the causes come from Failure()
  PDU_Service association;
  association.SetLocalTitle(argc > 5 ? argv[5] : "MOVESCU");
  association.SetRemoteTitle(argc > 6 ? argv[6] : "ANY-SCP");
  association.AddAbstractSyntax(UID(uid::StudyRootMove));
  DICOMDataObject query;
  query.SetText(tag::QueryRetrieveLevel, "STUDY", "CS");
  query.SetText(tag::StudyInstanceUID, argv[3], "UI");
  std::optional<uint16_t> status;
  if (association.Connect(argv[1], argv[2]))
    status = Move(association, uid::StudyRootMove, argv[4], query, [](DICOMCommandObject& pending) {
      std::printf("%u remaining, %u completed\n", pending.FindUInt16(0x0000, 0x1020).value_or(0),
                  pending.FindUInt16(0x0000, 0x1021).value_or(0));
    });
  if (!status) {
    std::printf("C-MOVE failed: %s\n", association.Failure().Describe().c_str());
    return 1;
  }
  std::printf("C-MOVE status 0x%04x (%s)\n", *status, StatusMeaning(CommandCMoveRSP, *status).c_str());
  return *status == StatusSuccess ? 0 : 1;
}
