/*
 * Builds response commands in two ways. The echo response takes over the request's own elements,
 * altering some, and leaves the request empty. The store response only reads the request and
 * creates new elements, and its caller owns the returned object.
 */
#include "app/Responses.h"

#include <new>

#include "app/ClientSupport.h"
#include "model/DICOMObject.h"

namespace {

// Sets the first 16-bit value; a shorter value is first given room for it.
void SetUInt16(VR* vr, uint16_t value) {
  // Reallocates only when the value is missing or shorter than two bytes; if that fails, the
  // element is left unset.
  if ((vr->Length < 2 || !vr->Data) && !vr->ReAlloc(2)) return;
  auto* p = static_cast<unsigned char*>(vr->Data);
  // Low byte first, so 0x8030 is stored as 30 80.
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

void BuildEchoResponse(DICOMCommandObject& request, DICOMCommandObject& response, bool printObjects) {
  while (VR* vr = request.Pop()) {
    if (printObjects) Progress("Object: (%4.4x, %4.4x), %d Length\n", vr->Group, vr->Element, vr->Length);
    // Judged by the element number alone.
    switch (vr->Element) {
      case 0x0002:
      case 0x0800:
        response.Push(vr);
        break;
      case 0x0100:
        SetUInt16(vr, 0x8030);
        response.Push(vr);
        break;
      case 0x0110:
        // Retagging keeps the value in place, so the request's message ID becomes the ID responded
        // to.
        vr->Element = 0x0120;
        response.Push(vr);
        break;
      default:
        // Pop handed over ownership, so elements the response does not take must be destroyed
        // here.
        delete vr;
    }
  }
  response.Push(NewUInt16VR(0x0000, 0x0900, 0x0000));
}

DICOMCommandObject* BuildStoreResponse(DICOMCommandObject& request, uint16_t status) {
  // Without memory the caller gets null instead of an exception, so the result has to be tested.
  auto* response = new (std::nothrow) DICOMCommandObject;
  if (!response) return nullptr;
  uint16_t messageID = request.GetUInt16(0x0000, 0x0110);
  response->Push(NewUInt16VR(0x0000, 0x0100, 0x8001));
  response->Push(NewUInt16VR(0x0000, 0x0110, messageID));
  response->Push(NewUInt16VR(0x0000, 0x0120, messageID));
  response->Push(NewUInt16VR(0x0000, 0x0200, request.GetUInt16(0x0000, 0x0200)));
  response->Push(NewUInt16VR(0x0000, 0x0300, request.GetUInt16(0x0000, 0x0300)));
  response->Push(NewUInt16VR(0x0000, 0x0700, 0));
  response->Push(NewUInt16VR(0x0000, 0x0800, 0x0101));
  response->Push(NewUInt16VR(0x0000, 0x0900, status));
  return response;
}
