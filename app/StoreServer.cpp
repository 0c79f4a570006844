#include "app/StoreServer.h"

#include <unistd.h>

#include "app/CauseLines.h"
#include "app/KeptListener.h"
#include "app/Settings.h"
#include "app/StoreHandler.h"
#include "app/TlsSetting.h"
#include "ul/PDU_Service.h"

int StoreServer() {
  PDU_Service service;
  service.SetTls(ModeTls());
  DICOMCommandObject request;
  UID context;

  Socket* listener = KeptListener(ListenPort);
  if (!listener || !service.Listen(*listener)) {
    if (listener) SayListenOrHandshake(service);
    service.DropConnection();
    // The looping server is called again at once; while the port stays
    // taken, a pause keeps that from spinning a core.
    if (!service.ListenAccepted()) sleep(1);
    return 1;
  }
  ListenSucceeded();
  for (;;) {
    service.ExpectNext("a request");
    if (!service.Read(&request) || request.GetUInt16(0x0000, 0x0100) != 0x0001) break;
    if (!ServeStoreRequest(service, request, context, true)) break;
  }
  SayAssociationEnd(service);
  // Not released here: a peer that released was answered by Read; otherwise
  // the connection closes with the service.
  return 0;
}
