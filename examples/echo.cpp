// Opens an association, sends one C-ECHO and prints the status the peer answers.
// usage: echo host port [calling-title [called-title]]
#include <cstdio>

#include "model/DICOMObject.h"
#include "model/UID.h"
#include "model/VR.h"
#include "ul/PDU_Service.h"

namespace {

const char VerificationClass[] = "1.2.840.10008.1.1";

// Command numbers travel least significant byte first.
void Put16(unsigned char* field, uint16_t value) {
  field[0] = static_cast<unsigned char>(value & 0xFF);
  field[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: echo host port [calling-title [called-title]]\n");
    return 2;
  }
  PDU_Service association;
  association.SetLocalTitle(argc > 3 ? argv[3] : "ECHOEXAMPLE");
  association.SetRemoteTitle(argc > 4 ? argv[4] : "ANY-SCP");
  association.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  association.AddAbstractSyntax(UID(VerificationClass));
  if (!association.Connect(argv[1], argv[2])) {
    AAssociateRJ& rejection = association.Rejection();
    std::printf("association not accepted (result %d, source %d, reason %d)\n", rejection.Result,
                rejection.Source, rejection.Reason);
    return 1;
  }

  // The request's values outlive the elements that refer to them.
  unsigned char commandField[2], messageID[2], dataSetType[2];
  Put16(commandField, 0x0030);  // C-ECHO-RQ
  Put16(messageID, 1);
  Put16(dataSetType, 0x0101);  // no data set follows
  char sopClass[] = "1.2.840.10008.1.1";
  DICOMCommandObject request;
  request.Push(new VR(0x0000, 0x0002, sizeof sopClass - 1, sopClass, false));
  request.Push(new VR(0x0000, 0x0100, 2, commandField, false));
  request.Push(new VR(0x0000, 0x0110, 2, messageID, false));
  request.Push(new VR(0x0000, 0x0800, 2, dataSetType, false));

  DICOMCommandObject response;
  if (!association.Write(&request, UID(VerificationClass)) || !association.Read(&response)) {
    std::printf("no C-ECHO response\n");
    return 1;
  }
  uint16_t field = response.GetUInt16(0x0000, 0x0100);
  uint16_t status = response.GetUInt16(0x0000, 0x0900);
  response.Reset();
  association.Close();
  if (field != 0x8030) {
    std::printf("not a C-ECHO response: command field 0x%04x\n", field);
    return 1;
  }
  std::printf("C-ECHO status 0x%04x%s\n", status, status == 0 ? " (success)" : "");
  return status == 0 ? 0 : 1;
}
