// The storage jobs of DimseJobs.h: many files in one association, and a
// storage SCP serving associations one after another.
#include <memory>
#include <set>
#include <utility>

#include "net/Socket.h"
#include "ul/DimseJobs.h"
#include "ul/PDU_Service.h"
#include "ul/PixelDataContext.h"

namespace {

// What a file needs proposed: its SOP class and, when compressed, its syntax.
std::pair<std::string, std::string> NeedOf(PDU_Service& service, const std::string& file) {
  std::unique_ptr<DICOMDataObject> meta(service.LoadFileMeta(file.c_str()));
  if (!meta || !meta->FindVR(0x0002, 0x0002)) meta.reset(service.LoadFile(file.c_str()));  // a bare file
  if (!meta) return {};
  std::string sopClass = TextOf(meta->FindVR(0x0002, 0x0002));
  // A bare file has no meta header, so its class comes from the data set itself.
  if (sopClass.empty()) sopClass = TextOf(meta->FindVR(tag::SOPClassUID));
  std::string syntax = TextOf(meta->FindVR(tag::TransferSyntaxUID));
  // Uncompressed files get an empty syntax, so that an implicit and an explicit VR file of one
  // class count as the same need and share a context.
  return {sopClass, CarriesEncapsulatedPixelData(syntax.c_str()) ? syntax : ""};
}

// Accepts every class proposed, in the first syntax of each context the library knows.
class StorageAcceptor : public PDU_Service {
 public:
  bool CheckTransferSyntax(TransferSyntax& syntax) override {
    return FindTransferSyntaxRow(WithoutPad(syntax.UIDValue).GetBuffer()) >= 0;
  }
};

bool Answer(PDU_Service& service, DICOMCommandObject& request, uint16_t status) {
  const std::string sopClass = TextOf(request.FindVR(tag::AffectedSOPClassUID));
  DICOMCommandObject response;
  response.Push(NewUIDVR(0x0000, 0x0002, sopClass.c_str()));
  // A response carries the request's command field with the top bit set: C-STORE 0x0001 becomes
  // 0x8001, C-ECHO 0x0030 becomes 0x8030.
  response.Push(NewUInt16VR(0x0000, 0x0100, static_cast<uint16_t>(request.GetUInt16(0x0000, 0x0100) | 0x8000)));
  // The request's message ID goes back in (0000,0120), by which the peer pairs the answer with its
  // request.
  response.Push(NewUInt16VR(0x0000, 0x0120, request.GetUInt16(0x0000, 0x0110)));
  response.Push(NewUInt16VR(0x0000, 0x0800, NoDataSet));
  response.Push(NewUInt16VR(0x0000, 0x0900, status));
  if (VR* instance = request.FindVR(tag::AffectedSOPInstanceUID))
    response.Push(NewUIDVR(0x0000, 0x1000, TextOf(instance).c_str()));
  return service.Write(&response, UID(sopClass.c_str()));
}

// Serves one association's requests until the peer releases or it ends.
void Serve(PDU_Service& service, const StoreHandler& onStore) {
  for (;;) {
    DICOMCommandObject request;
    service.ExpectNext("a request");
    if (!service.Read(&request)) return;
    const uint16_t field = request.GetUInt16(0x0000, 0x0100);
    uint16_t status = StatusSuccess;
    // An announced data set is read even when the operation is refused; left unread, it would be
    // taken for the next command. A C-STORE that announces none falls to the last branch and gets
    // 0x0211.
    if (request.GetUInt16(0x0000, 0x0800) != NoDataSet) {
      DICOMDataObject data;
      service.ExpectNext("the request's data set");
      if (!service.Read(&data)) return;
      // The data set is destroyed at the end of this block, before the answer goes out, so a
      // handler must keep what it needs before it returns.
      if (field == CommandCStoreRQ) status = onStore ? onStore(request, data) : static_cast<uint16_t>(StatusSuccess);
      else status = 0x0211;  // unrecognised operation: this SCP serves storage and verification
    } else if (field != CommandCEchoRQ) {
      status = 0x0211;
    }
    if (!Answer(service, request, status)) return;
  }
}

}  // namespace

bool StoreFiles(PDU_Service& service, const char* host, const char* port, const std::vector<std::string>& files,
                const std::function<void(const std::string&, std::optional<uint16_t>)>& onResult) {
  std::set<std::pair<std::string, std::string>> proposed;
  for (const std::string& file : files) {
    auto need = NeedOf(service, file);
    // A file without a readable class proposes nothing, and a repeated need is proposed once.
    if (need.first.empty() || !proposed.insert(need).second) continue;
    if (need.second.empty())
      service.AddPresentationContext(UID(need.first.c_str()), {uid::ExplicitVRLittleEndian, uid::ImplicitVRLittleEndian,
                                                               uid::ExplicitVRBigEndian});
    else
      service.AddPresentationContext(UID(need.first.c_str()), {need.second});
  }
  auto tell = [&](const std::string& file, std::optional<uint16_t> status) {
    if (onResult) onResult(file, status);
  };
  // With nothing to propose, no connection is tried. Each file is still reported, here or in the
  // loop below, so onResult hears of every file once.
  if (proposed.empty() || !service.Connect(host, port)) {
    for (const std::string& file : files) tell(file, std::nullopt);
    return false;
  }
  bool all = true;
  for (const std::string& file : files) {
    // Once the association has ended, the remaining files are not loaded but still reported
    // without a status.
    std::unique_ptr<DICOMDataObject> data(service.IsFinished() ? nullptr : service.LoadFile(file.c_str()));
    std::optional<uint16_t> status = data ? Store(service, *data) : std::nullopt;
    tell(file, status);
    // An absent status compares unequal to success, so a file that could not be loaded or sent
    // makes the result false; the loop goes on with the next one.
    all = all && status == StatusSuccess;
  }
  service.Close();
  return all;
}

bool ServeStorage(const char* port, const StoreHandler& onStore, unsigned associations, std::string* listenFailure) {
  Socket listener;
  if (!listener.Listen(port)) {
    if (listenFailure) {
      ServiceFailure failure = FailureOfSocket(listener, nullptr);
      // FailureOfSocket leaves the port empty, and Describe needs it for "cannot listen on port".
      Socket::ResolvePort(port, failure.PeerPort);
      *listenFailure = failure.Describe();
    }
    return false;
  }
  // Zero associations means no limit, and then only a failed Listen ends the loop. A handshake
  // that fails uses up a turn: with 3 asked for and one failed, two are served.
  for (unsigned served = 0; associations == 0 || served < associations; ++served) {
    // A new service for each peer keeps one association's state out of the next.
    StorageAcceptor service;
    if (!service.Listen(listener)) {
      if (service.ListenAccepted()) continue;  // that peer's handshake failed; serve the next
      if (listenFailure) *listenFailure = service.Failure().Describe();
      return false;
    }
    Serve(service, onStore);
    service.Close();
  }
  return true;
}
