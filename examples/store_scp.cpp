// Accepts one association, writes each data set received by C-STORE as
// DIR/<SOP Instance UID>.dcm and answers each with its status.
// usage: store_scp port dir
#include <cstdio>
#include <cstring>
#include <string>

#include "model/Buffer.h"
#include "model/DICOMObject.h"
#include "model/ReportError.h"
#include "model/VR.h"
#include "ul/DimseConstants.h"
#include "ul/PDU_Service.h"

namespace {

// Takes every transfer syntax the library knows, compressed ones included,
// so that each file is written in the syntax it was sent in.
class AnySyntaxService : public PDU_Service {
 public:
  bool CheckTransferSyntax(TransferSyntax& syntax) override {
    return FindTransferSyntaxRow(syntax.UIDValue.GetBuffer()) >= 0;
  }
};

void PrintReport(int code, const char* format, int argument) {
  std::fprintf(stderr, "library report %d: ", code);
  std::fprintf(stderr, format, argument);
  if (!*format || format[std::strlen(format) - 1] != '\n') std::fputc('\n', stderr);
}

// A UID is digits and dots; anything else must not become a file name.
bool IsUID(const std::string& text) {
  return !text.empty() && text.size() <= 64 && text.find_first_not_of("0123456789.") == std::string::npos;
}

// Preamble, "DICM", the file meta group in explicit VR little endian, then
// the data set in the transfer syntax it arrived in (recorded in (0002,0010)).
bool WriteFile(CodecService& codec, DICOMDataObject* data, const std::string& path) {
  std::string syntax = TextOf(data->FindVR(0x0002, 0x0010));
  if (!codec.BuildFileMetaGroup(data, syntax.c_str())) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  static const char preamble[128] = {};
  bool written = std::fwrite(preamble, 1, 128, file) == 128 && std::fwrite("DICM", 1, 4, file) == 4;
  FileBuffer output(file);
  written = written && codec.Dynamic_Encode(data, output, ExplicitLittle) && output.Flush();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_scp port dir\n");
    return 2;
  }
  ErrorHandler = PrintReport;
  AnySyntaxService association;
  if (!association.Listen(argv[1])) {
    std::fprintf(stderr, "no association on port %s\n", argv[1]);
    return 1;
  }
  DICOMCommandObject request;
  while (association.Read(&request)) {
    if (request.GetUInt16(0x0000, 0x0100) != CommandCStoreRQ) {
      request.Reset();  // nothing else is answered
      continue;
    }
    uint16_t messageID = request.GetUInt16(0x0000, 0x0110);
    std::string sopClass = TextOf(request.FindVR(0x0000, 0x0002));
    std::string instance = TextOf(request.FindVR(0x0000, 0x1000));
    request.Reset();
    DICOMDataObject data;
    if (!association.Read(&data)) break;
    uint16_t status = StatusSuccess;
    if (!IsUID(instance))
      status = StatusCannotUnderstand;
    else if (!WriteFile(association, &data, std::string(argv[2]) + "/" + instance + ".dcm"))
      status = StatusOutOfResources;

    DICOMCommandObject response;  // owns what is pushed; Write empties it
    response.Push(NewUIDVR(0x0000, 0x0002, sopClass.c_str()));
    response.Push(NewUInt16VR(0x0000, 0x0100, CommandCStoreRSP));
    response.Push(NewUInt16VR(0x0000, 0x0120, messageID));
    response.Push(NewUInt16VR(0x0000, 0x0800, NoDataSet));
    response.Push(NewUInt16VR(0x0000, 0x0900, status));
    response.Push(NewUIDVR(0x0000, 0x1000, instance.c_str()));
    if (!association.Write(&response, UID(sopClass.c_str()))) break;
    std::printf("%s: status 0x%04x\n", instance.c_str(), status);
  }
  // Read ends with the peer's release (answered), or with what went wrong.
  bool released = association.Failure().Kind == FailureKind::Released;
  association.Close();
  return released ? 0 : 1;
}
