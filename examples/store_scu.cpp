// Sends one DICOM file with C-STORE and prints the status the peer answers.
// usage: store_scu host port file [calling-title [called-title]]
#include <cstdio>
#include <memory>

#include "model/ReportError.h"
#include "ul/DimseJobs.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: store_scu host port file [calling-title [called-title]]\n");
    return 2;
  }
  ErrorHandler = [](int, const char*, int) {};  // the causes come from Failure()
  PDU_Service association;
  std::unique_ptr<DICOMDataObject> data(association.LoadFile(argv[3]));
  if (!data) {
    std::printf("cannot read %s as a DICOM file\n", argv[3]);
    return 1;
  }
  // The file's own syntax first; the store takes the accepted context that can carry it.
  std::string syntax = data->FindText(tag::TransferSyntaxUID).value_or(uid::ExplicitVRLittleEndian);
  association.AddPresentationContext(UID(data->FindText(tag::SOPClassUID).value_or("").c_str()),
                                     {syntax, uid::ExplicitVRLittleEndian, uid::ImplicitVRLittleEndian});
  association.SetLocalTitle(argc > 4 ? argv[4] : "STORESCU");
  association.SetRemoteTitle(argc > 5 ? argv[5] : "ANY-SCP");
  std::optional<uint16_t> status;
  if (association.Connect(argv[1], argv[2])) status = Store(association, *data);
  if (!status) {
    std::printf("C-STORE failed: %s\n", association.Failure().Describe().c_str());
    return 1;
  }
  std::printf("C-STORE status 0x%04x (%s)\n", *status, StatusMeaning(CommandCStoreRSP, *status).c_str());
  return *status == StatusSuccess ? 0 : 1;
}
