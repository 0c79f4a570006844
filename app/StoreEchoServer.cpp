/*
 * Answers store and echo requests on one association at a time through the shared Serve loop. An
 * association comes either from the service's own listen on ListenPort or from a connection that
 * StoreEchoListener accepted and handed over by its handle. Store requests go on to
 * ServeStoreRequest, while echoes are answered here.
 */
#include "app/StoreEchoServer.h"

#include "app/CauseLines.h"
#include "app/Responses.h"
#include "app/Settings.h"
#include "app/StoreHandler.h"
#include "app/TlsSetting.h"
#include "ul/PDU_Service.h"

namespace {

// Answers C-STORE and C-ECHO until a request fails to arrive; others get no answer.
void Serve(PDU_Service& service, bool reportThreadFailure) {
  DICOMCommandObject request;
  DICOMCommandObject response;
  UID context;
  for (;;) {
    service.ExpectNext("a request");
    if (!service.Read(&request)) break;
    switch (request.GetUInt16(0x0000, 0x0100)) {
      case 0x0001:
        // False means no data set could be taken in, so the association ends here instead of
        // waiting for another request.
        if (!ServeStoreRequest(service, request, context, reportThreadFailure)) {
          SayAssociationEnd(service);
          return;
        }
        break;
      case 0x0030:
        BuildEchoResponse(request, response, false);
        context = "1.2.840.10008.1.1";
        service.Write(&response, context);
        // The same response object serves every echo, so it is emptied before the next one is
        // built.
        response.Reset();
        break;
      default:
        request.Reset();
    }
  }
  SayAssociationEnd(service);
}

}  // namespace

int StoreEchoServer() {
  PDU_Service service;
  service.SetTls(ModeTls());
  if (!service.Listen(ListenPort)) {
    SayListenOrHandshake(service);
    service.DropConnection();
    return 1;
  }
  Serve(service, true);
  return 0;
}

int ServeAdoptedAssociation(int handle) {
  PDU_Service service;
  service.SetTls(ModeTls());
  if (!service.AdoptConnection(handle)) {
    SayAssociationEnd(service);
    service.DropConnection();
    return 1;
  }
  Serve(service, false);
  return 0;
}

int StoreEchoListener() {
  Socket listener;
  if (!listener.Listen(ListenPort)) {
    SayListenFailure(listener, ListenPort);
    return 0;
  }
  // Each connection is served to its end before the next is accepted. The result is not looked at,
  // so a failed handshake does not stop the loop.
  while (listener.Accept()) {
    ServeAdoptedAssociation(listener.DataSocket);
    // The service owned and closed the connection.
    listener.DataSocket = 0;
    listener.Connected = 0;
  }
  SayListenFailure(listener, ListenPort);
  return 0;
}
