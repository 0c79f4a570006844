// The TLS session beneath the socket, fed any bytes by its peer: as server
// (a ClientHello, garbage, a plain DICOM client) and as client (whatever a
// server answers to the ClientHello), then the records read after a
// handshake. First byte: bit 0 picks the client side; the rest is the peer's
// stream, which ends with the peer's close. The certificate is made in memory
// at start: no key lies in the corpus.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "net/Socket.h"
#include "net/TlsSettings.h"

namespace {

std::shared_ptr<TlsContext> Server, Client;

// A self-signed certificate for localhost with a fresh P-256 key, as PEM files.
void MakeCertificate(const std::string& pemPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  FILE* out = std::fopen(pemPath.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(keyPath.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietOutput();
  char pattern[] = "/tmp/tls-fuzz-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  TlsSettings settings;
  settings.Certificate = dir + "/cert.pem";
  settings.Key = dir + "/key.pem";
  MakeCertificate(settings.Certificate, settings.Key);
  std::string why;
  Server = TlsContext::Make(settings, why);
  TlsSettings trusting;
  trusting.TrustAnchors = settings.Certificate;
  Client = TlsContext::Make(trusting, why);
  unlink(settings.Certificate.c_str());
  unlink(settings.Key.c_str());
  rmdir(dir.c_str());
  if (!Server || !Client) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool client = data[0] & 1;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int room = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  // the peer's whole stream is waiting, then its close
  for (size_t sent = 1; sent < size;) {
    ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  {
    Socket socket;
    socket.DataSocket = fds[0];
    socket.Connected = 1;
    socket.TimeOut = 1;
    const int up = client ? socket.StartTls(Client, "localhost") : socket.AcceptTls(Server);
    if (up) {
      char buffer[4096];
      for (int reads = 0; reads < 64 && socket.Receive(buffer, sizeof buffer) > 0; ++reads) {
      }
      socket.Send("\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);
    }
  }  // the socket closes its end
  close(fds[1]);
  return 0;
}
