#include "app/SendImage.h"

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>

#include "app/CauseLines.h"
#include "app/ClientSupport.h"
#include "app/ExitStatus.h"
#include "app/LoadFailure.h"
#include "app/SendFolder.h"
#include "app/Settings.h"
#include "app/TlsSetting.h"
#include "ul/DimseConstants.h"
#include "ul/PDU_Service.h"
#include "ul/Storage.h"

namespace {

// Rows of the transfer syntax table from here on hold encapsulated pixel data.
constexpr int FirstEncapsulatedRow = 3;

// Proposes the file's own encapsulated transfer syntax alone: such pixel data
// cannot be written in implicit VR, and a peer would refuse it.
class EncapsulatedSender : public PDU_Service {
 public:
  explicit EncapsulatedSender(const char* syntax) : Syntax(syntax) {}
  bool AddTransferSyntaxes(PresentationContext& context) override {
    if (!Syntax) return PDU_Service::AddTransferSyntaxes(context);
    context.TrnSyntax.Add(TransferSyntax(UID(Syntax)));
    return true;
  }

 private:
  const char* Syntax;
};

// The table's UID for the file's (0002,0010) when it names an encapsulated row, else null.
const char* EncapsulatedSyntaxOf(DICOMDataObject* data) {
  UID syntax;
  if (!UIDFromVR(syntax, data->FindVR(0x0002, 0x0010))) return nullptr;
  int row = FindTransferSyntaxRow(syntax.GetBuffer());
  return row >= FirstEncapsulatedRow ? TransferSyntaxTable[row].UID : nullptr;
}

}  // namespace

bool StoreAndTell(RunTimeClassStorage& storage, PDU_Service& service, DICOMDataObject* data, std::string& why,
                  bool* taken) {
  bool unused = false;
  if (!taken) taken = &unused;
  why.clear();
  *taken = false;
  uint16_t status = 0;
  DICOMCommandObject response;
  service.ExpectNext("C-STORE-RSP");
  if (!storage.StoreWithStatus(&service, data, status, &response)) {
    // A wrong response first: the failure record may still hold an earlier
    // store's refusal when several go on one association.
    const uint16_t command = response.GetUInt16(0x0000, 0x0100);
    if (command && command != CommandCStoreRSP) {
      char line[80];
      std::snprintf(line, sizeof line, "C-STORE: command field 0x%04x in place of C-STORE-RSP", command);
      why = line;
    } else if (service.Failure()) {
      why = service.Failure().Describe();
    }
    return false;
  }
  why = StatusLine(response);
  *taken = !IsFailureStatus(response);
  return status == StatusSuccess;
}

int UIDFromVR(UID& uid, VR* vr) {
  if (!vr || !vr->Data || vr->Length > 64) return 0;
  uid = UID();
  std::memcpy(uid.Value, vr->Data, vr->Length);
  uid.Length = vr->Length;
  if (uid.Length) {
    char last = uid.Value[uid.Length - 1];
    if (last != '.' && (last < '0' || last > '9')) uid.Value[--uid.Length] = '\0';
  }
  return 1;
}

int SendImage(const char* file, const char* host, const char* port) {
  std::error_code error;
  if (std::filesystem::is_directory(file, error)) return SendFolder(file, host, port);
  // The file is loaded before the service exists, because its transfer
  // syntax decides what the service proposes.
  DICOMDataObject* data = nullptr;
  {
    CodecService loader;
    data = loader.LoadFile(file);
  }
  if (!data) {
    Progress("failed to load %s\n", file);
    SayFailed(LoadFailureText(file));
    return 0;
  }
  EncapsulatedSender service(EncapsulatedSyntaxOf(data));
  service.SetTls(ModeTls());
  RunTimeClassStorage storage;
  UID context = "1.2.840.10008.3.1.1.1";
  UID sopClass;

  service.SetApplicationContext(context);
  service.SetLocalTitle(SenderCallingTitle);
  service.SetRemoteTitle(SenderCalledTitle);
  UIDFromVR(sopClass, data->FindVR(0x0008, 0x0016));
  service.AddAbstractSyntax(sopClass);

  if (!service.Connect(host, port)) {
    Progress("failed to connect\n");
    SayFailure(service);
    NoteFailure();
    delete data;
    return 0;
  }
  if (!service.FindProposedContext(sopClass)) {
    Progress("DICOM server does not accept type of sent image\n");
    service.Close();
    NoteFailure();
    delete data;
    return 0;
  }
  storage.SetUID(sopClass);
  std::string why;
  bool stored = false;
  if (!StoreAndTell(storage, service, data, why, &stored)) Progress("failed to send DICOM image\n");
  if (!stored) NoteFailure();
  if (!why.empty()) SayWhy(why);
  delete data;
  CloseAndSay(service);
  return stored ? 1 : 0;
}
