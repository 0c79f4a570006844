// Sends one C-ECHO and prints the status the peer answers, or why there was none.
// usage: echo host port [calling-title [called-title]]
#include <cstdio>

#include "model/ReportError.h"
#include "ul/DimseJobs.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: echo host port [calling-title [called-title]]\n");
    return 2;
  }
  ErrorHandler = [](int, const char*, int) {};  // the causes come from Failure()
  PDU_Service association;
  association.SetLocalTitle(argc > 3 ? argv[3] : "ECHOSCU");
  association.SetRemoteTitle(argc > 4 ? argv[4] : "ANY-SCP");
  association.AddAbstractSyntax(UID(uid::Verification));
  std::optional<uint16_t> status;
  if (association.Connect(argv[1], argv[2])) status = Echo(association);
  if (!status) {
    std::printf("C-ECHO failed: %s\n", association.Failure().Describe().c_str());
    return 1;
  }
  std::printf("C-ECHO status 0x%04x (%s)\n", *status, StatusMeaning(CommandCEchoRSP, *status).c_str());
  return *status == StatusSuccess ? 0 : 1;
}
