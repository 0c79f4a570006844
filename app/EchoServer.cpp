#include "app/EchoServer.h"

#include "app/CauseLines.h"
#include "app/KeptListener.h"
#include "app/Responses.h"
#include "app/Settings.h"
#include "app/TlsSetting.h"
#include "ul/PDU_Service.h"

int EchoServer() {
  PDU_Service service;
  service.SetTls(ModeTls());
  DICOMCommandObject request;
  DICOMCommandObject response;
  UID context;

  Socket* listener = KeptListener(ListenPort);
  if (!listener) return 0;
  // A failed handshake is one peer's fault, not a failure to listen: the
  // looping server goes on to the next association.
  if (!service.Listen(*listener)) {
    SayListenOrHandshake(service);
    service.DropConnection();  // a request that did not decode leaves the connection open
    return service.ListenAccepted() ? 1 : 0;
  }
  ListenSucceeded();
  service.ExpectNext("a request");
  // Whatever came, the answer is a C-ECHO response; a failed read is told once, here.
  const bool received = service.Read(&request);
  if (!received) SayAssociationEnd(service);
  BuildEchoResponse(request, response, true);
  context = "1.2.840.10008.1.1";
  service.Write(&response, context);
  service.Close();
  if (received) SayAssociationEnd(service);
  return 1;
}
