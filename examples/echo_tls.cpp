// The echo example over TLS when the environment asks for it: opens an
// association, sends one C-ECHO and prints the status the peer answers.
// usage: echo_tls host port [calling-title [called-title]]
// DICOM_TLS=on makes the association TLS, with DICOM_TLS_CERT, DICOM_TLS_KEY
// (client authentication), DICOM_TLS_CA (trust anchors) and DICOM_TLS_VERIFY
// (full, ca or none) as the tool takes them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/DICOMObject.h"
#include "model/ReportError.h"
#include "model/VR.h"
#include "net/TlsSettings.h"
#include "ul/DicomCodes.h"
#include "ul/DimseConstants.h"
#include "ul/PDU_Service.h"

namespace {

const char VerificationClass[] = "1.2.840.10008.1.1";

// The library's reports go to standard error instead of standard output.
void PrintReport(int code, const char* format, int argument) {
  std::fprintf(stderr, "library report %d: ", code);
  std::fprintf(stderr, format, argument);
  if (!*format || format[std::strlen(format) - 1] != '\n') std::fputc('\n', stderr);
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The TLS settings the environment asks for; false after a line when they cannot be used.
bool TakeTlsSettings(PDU_Service& association) {
  const std::string mode = Variable("DICOM_TLS");
  if (mode.empty() || mode == "off") return true;
  if (mode != "on") {
    std::fprintf(stderr, "DICOM_TLS takes on or off\n");
    return false;
  }
  TlsSettings settings;
  settings.Certificate = Variable("DICOM_TLS_CERT");
  settings.Key = Variable("DICOM_TLS_KEY");
  settings.TrustAnchors = Variable("DICOM_TLS_CA");
  const std::string verify = Variable("DICOM_TLS_VERIFY");
  if (verify == "ca") settings.Verify = TlsSettings::Verification::Chain;
  else if (verify == "none") settings.Verify = TlsSettings::Verification::None;
  else if (!verify.empty() && verify != "full") {
    std::fprintf(stderr, "DICOM_TLS_VERIFY takes full, ca or none\n");
    return false;
  }
  std::string why;
  auto context = TlsContext::Make(settings, why);  // the files are read here, once
  if (!context) {
    std::fprintf(stderr, "TLS settings: %s\n", why.c_str());
    return false;
  }
  association.SetTls(context);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: echo_tls host port [calling-title [called-title]]\n");
    return 2;
  }
  ErrorHandler = PrintReport;  // before any other thread starts
  PDU_Service association;
  association.SetLocalTitle(argc > 3 ? argv[3] : "ECHOEXAMPLE");
  association.SetRemoteTitle(argc > 4 ? argv[4] : "ANY-SCP");
  association.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  association.AddAbstractSyntax(UID(VerificationClass));
  association.GetSocket().TimeOut = 30;  // seconds any receive may wait
  if (!TakeTlsSettings(association)) return 1;
  if (!association.Connect(argv[1], argv[2])) {
    // a TLS handshake that failed names its cause (FailureKind::Tls)
    if (association.Failure().Kind == FailureKind::Tls) {
      std::printf("%s\n", association.Failure().Describe().c_str());
      return 1;
    }
    AAssociateRJ& rejection = association.Rejection();
    std::printf("association not accepted (result %d, source %d, reason %d)\n", rejection.Result,
                rejection.Source, rejection.Reason);
    return 1;
  }

  // The command owns the elements pushed into it; Write consumes (empties) it.
  DICOMCommandObject request;
  request.Push(NewUIDVR(0x0000, 0x0002, VerificationClass));
  request.Push(NewUInt16VR(0x0000, 0x0100, CommandCEchoRQ));
  request.Push(NewUInt16VR(0x0000, 0x0110, 1));  // message ID
  request.Push(NewUInt16VR(0x0000, 0x0800, NoDataSet));

  DICOMCommandObject response;
  if (!association.Write(&request, UID(VerificationClass)) || !association.Read(&response)) {
    std::printf("no C-ECHO response\n");
    return 1;
  }
  uint16_t field = response.GetUInt16(0x0000, 0x0100);
  uint16_t status = response.GetUInt16(0x0000, 0x0900);
  association.Close();
  if (field != CommandCEchoRSP) {
    std::printf("not a C-ECHO response: command field 0x%04x\n", field);
    return 1;
  }
  std::printf("C-ECHO status 0x%04x (%s)\n", status, StatusMeaning(field, status).c_str());
  return status == StatusSuccess ? 0 : 1;
}
