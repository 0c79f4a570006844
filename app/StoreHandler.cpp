#include "app/StoreHandler.h"

#include <pthread.h>

#include <cstring>
#include <new>
#include <vector>

#include "app/ClientSupport.h"
#include "app/DetachedThread.h"
#include "app/KeepReceived.h"
#include "app/Responses.h"
#include "app/Settings.h"
#include "codec/PreparedFile.h"
#include "ul/PDU_Service.h"

namespace {

// Destroys a data set without recursing into its sequences: the thread's
// stack is small, and a destructor per nesting level would overrun it.
void DestroyFlat(DICOMObject* top) {
  std::vector<DICOMObject*> pending{top};
  while (!pending.empty()) {
    DICOMObject* object = pending.back();
    pending.pop_back();
    while (VR* vr = object->Pop()) {
      if (vr->SQObjects) {
        for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i) pending.push_back(vr->SQObjects->Get(i));
        vr->SQObjects->Clear();
      }
      delete vr;
    }
    delete object;
  }
}

// Below this a data set's blocks are the heap's, and freeing them is a few
// list operations; larger values are mapped, and unmapping them waits on the
// kernel, which a thread of its own keeps out of the next message's way.
constexpr uint64_t InlineDisposalBytes = 32u << 20;

// The bytes the data set's values hold, its sequence items' included.
uint64_t HeldBytes(const DICOMObject& data) {
  uint64_t bytes = 0;
  for (unsigned i = 0; i < data.GroupList.GetSize(); ++i) bytes += data.GroupList.Get(i)->Length;
  return bytes;
}

}  // namespace

void* DiscardDataSet(void* dataSet) {
  if (dataSet) DestroyFlat(static_cast<DICOMDataObject*>(dataSet));
  pthread_exit(reinterpret_cast<void*>(1));
}

bool StartDiscardThread(DICOMDataObject* dataSet, size_t stackSize) {
  if (StartDetachedThread(DiscardDataSet, dataSet, stackSize)) return true;
  delete dataSet;
  return false;
}

bool ServeStoreRequest(PDU_Service& service, DICOMCommandObject& request, UID& context, bool reportThreadFailure) {
  auto* data = new (std::nothrow) DICOMDataObject;
  if (!data) return false;
  // the file to keep it in is made ready while the data set arrives
  PreparedFile file;
  PrepareKeptFile(file);
  service.ExpectNext("C-STORE data set");
  if (!service.Read(data)) {
    delete data;
    return false;
  }
  // The response goes on the context of the data set's SOP class, text up to its first NUL.
  if (VR* sopClass = data->FindVR(0x0008, 0x0016); sopClass && sopClass->Length && sopClass->Data) {
    uint32_t length = sopClass->Length < 64 ? sopClass->Length : 64;
    const void* nul = std::memchr(sopClass->Data, 0, length);
    if (nul) length = static_cast<uint32_t>(static_cast<const char*>(nul) - static_cast<const char*>(sopClass->Data));
    context.SetBytes(static_cast<const char*>(sopClass->Data), length);
  }
  uint16_t status = 0x0000;
  if (StoreDirectory[0]) {
    char calling[17] = {};
    std::memcpy(calling, service.Request().CallingTitle, 16);
    for (int i = 15; i >= 0 && (calling[i] == ' ' || calling[i] == 0); --i) calling[i] = 0;
    status = KeepReceived(service, *data, calling + std::strspn(calling, " "), &file);
    file.Discard();  // when not taken over: gone before the answer
  }
  // A thread per data set costs more than freeing a small one: small data
  // sets are destroyed here once the response is out, only large ones go to
  // a discard thread of their own.
  if (StoreHandlerEnabled && HeldBytes(*data) >= InlineDisposalBytes) {
    if (!StartDiscardThread(data) && reportThreadFailure) Progress("Unable to create thread\n");
    data = nullptr;
  }
  DICOMCommandObject* response = BuildStoreResponse(request, status);
  request.Reset();
  if (response) {
    service.Write(response, context);
    delete response;
  }
  if (data) DestroyFlat(data);
  return true;
}
