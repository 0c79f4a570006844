// Sends one DICOM file with C-STORE and prints the status the peer answers.
// usage: store_scu host port file [calling-title [called-title]]
#include <cstdio>
#include <cstring>
#include <string>

#include "model/DICOMObject.h"
#include "model/ReportError.h"
#include "model/VR.h"
#include "ul/DicomCodes.h"
#include "ul/DimseConstants.h"
#include "ul/PDU_Service.h"
#include "ul/PixelDataContext.h"
#include "ul/Storage.h"

namespace {

// Proposes the file's own transfer syntax when it is compressed: encapsulated
// pixel data cannot be rewritten in an uncompressed syntax.
class FileSyntaxService : public PDU_Service {
 public:
  std::string Compressed;  // empty: the library's default proposal
  bool AddTransferSyntaxes(PresentationContext& context) override {
    if (Compressed.empty()) return PDU_Service::AddTransferSyntaxes(context);
    context.TrnSyntax.Add(TransferSyntax(UID(Compressed.c_str())));
    return true;
  }
};

void PrintReport(int code, const char* format, int argument) {
  std::fprintf(stderr, "library report %d: ", code);
  std::fprintf(stderr, format, argument);
  if (!*format || format[std::strlen(format) - 1] != '\n') std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: store_scu host port file [calling-title [called-title]]\n");
    return 2;
  }
  ErrorHandler = PrintReport;
  FileSyntaxService association;
  DICOMDataObject* data = association.LoadFile(argv[3]);  // ours to delete
  if (!data) {
    std::fprintf(stderr, "cannot read %s as a DICOM file\n", argv[3]);
    return 1;
  }
  std::string sopClass = TextOf(data->FindVR(0x0008, 0x0016));
  std::string syntax = TextOf(data->FindVR(0x0002, 0x0010));
  if (CarriesEncapsulatedPixelData(syntax.c_str())) association.Compressed = syntax;

  association.SetLocalTitle(argc > 4 ? argv[4] : "STORESCU");
  association.SetRemoteTitle(argc > 5 ? argv[5] : "ANY-SCP");
  association.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  association.AddAbstractSyntax(UID(sopClass.c_str()));
  association.GetSocket().TimeOut = 60;
  if (!association.Connect(argv[1], argv[2])) {
    std::printf("association not accepted for %s\n", sopClass.c_str());
    delete data;
    return 1;
  }

  RunTimeClassStorage storage;
  storage.SetUID(UID(sopClass.c_str()));
  uint16_t status = 0;
  bool answered = storage.StoreWithStatus(&association, data, status);  // empties data
  delete data;
  association.Close();
  if (!answered) {
    std::printf("no C-STORE response\n");
    return 1;
  }
  std::printf("C-STORE status 0x%04x (%s)\n", status, StatusMeaning(CommandCStoreRSP, status).c_str());
  return status == StatusSuccess ? 0 : 1;
}
