/*
 * Small helpers for clients: progress output, little-endian fields, elements over borrowed data,
 * and the setup of a proposal before connecting.
 */
#include "app/ClientSupport.h"

#include <cstdarg>
#include <cstdio>

#include "app/Settings.h"
#include "ul/PDU_Service.h"

void Progress(const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// 0x0102 is stored as 0x02, 0x01 whatever the byte order of the host.
void PutUInt16(unsigned char (&field)[2], uint16_t value) {
  field[0] = static_cast<unsigned char>(value & 0xFF);
  field[1] = static_cast<unsigned char>(value >> 8);
}

// The data must outlive the element, which keeps using the caller's memory.
VR* Refer(uint16_t group, uint16_t element, const void* data, uint32_t length) {
  return new VR(group, element, length, const_cast<void*>(data), false);
}

void ProposeAssociation(PDU_Service& service, std::initializer_list<const char*> abstractSyntaxes) {
  // Without this, a reused service would propose the previous call's syntaxes too.
  service.ClearAbstractSyntaxes();
  service.SetLocalTitle(LocalAETitle);
  service.SetRemoteTitle(RemoteAETitle);
  UID uid = "1.2.840.10008.3.1.1.1";
  service.SetApplicationContext(uid);
  for (const char* syntax : abstractSyntaxes) {
    uid = syntax;
    service.AddAbstractSyntax(uid);
  }
}

void ReportRejection(PDU_Service& service) {
  AAssociateRJ& rejection = service.Rejection();
  Progress("AAssociateRJ: %d, %d, %d\n", rejection.Result, rejection.Source, rejection.Reason);
}
