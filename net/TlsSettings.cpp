/*
 * Loads a certificate chain, its private key and the trust anchors into one OpenSSL SSL_CTX, which
 * the TlsContext owns and frees. Make sets the protocol limits first, then takes certificate, key
 * and anchors in that order and stops at the first fault. A failure returns null, with the text in
 * why and the file's role in which. Without DICOM_HAS_TLS, Available is false and Make refuses
 * whatever settings it is given.
 */
#include "net/TlsSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef DICOM_HAS_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// The reason a file cannot be opened for reading, "" when it can.
std::string Unreadable(const std::string& path) {
  // Opening the file first gives the system's own reason, such as a missing file or a denied
  // permission, before OpenSSL reports on the content.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file) {
    std::fclose(file);
    return "";
  }
  char scratch[128];
  return "cannot read " + path + ": " + strerror_r(errno, scratch, sizeof scratch);
}


// TLS 1.2 suites: ECDHE with AES-GCM or ChaCha20-Poly1305 only; 1.3 keeps its defaults.
const char* const Tls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// An encrypted key is refused instead of prompting on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// The first error queued names the fault ("no start line"); the later ones only where it surfaced.
std::string OpenSslReason() {
  unsigned long code = ERR_peek_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  // The queue belongs to the thread, so it is emptied here to keep this fault out of the next
  // call's report; the reason text is a static string and outlives it.
  ERR_clear_error();
  return reason ? reason : "unknown reason";
}

}  // namespace

bool TlsContext::Available() { return true; }

TlsContext::~TlsContext() { SSL_CTX_free(static_cast<SSL_CTX*>(Handle)); }

std::shared_ptr<TlsContext> TlsContext::Make(const TlsSettings& settings, std::string& why, File* which) {
  File ignored;
  File& fault = which ? *which : ignored;
  fault = File::None;
  auto fail = [&](File file, const std::string& text) {
    fault = file;
    why = text;
    return std::shared_ptr<TlsContext>();
  };
  // Exactly one path is given here: a key alone puts the fault on Certificate, a certificate alone
  // on Key. Both empty passes and loads neither.
  if (settings.Certificate.empty() != settings.Key.empty())
    return settings.Certificate.empty() ? fail(File::Certificate, "a private key needs its certificate")
                                        : fail(File::Key, "a certificate needs its private key");
  // OpenSslReason tells the first error queued, so one left by earlier work on this thread would
  // be told as this call's.
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (!ctx) return fail(File::None, "cannot set up TLS: " + OpenSslReason());
  std::shared_ptr<TlsContext> made(new TlsContext);
  // From here made owns ctx, so each later fail frees it through the destructor.
  made->Handle = ctx;
  made->Given = settings;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                               SSL_OP_NO_TICKET);
  // A write that has to be retried may then pass the same bytes from another address; buffers are
  // given back while a connection idles.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
  if (SSL_CTX_set_cipher_list(ctx, Tls12Suites) != 1)
    return fail(File::None, "cannot set the cipher suites: " + OpenSslReason());
  if (!settings.Certificate.empty()) {
    std::string text = Unreadable(settings.Certificate);
    if (!text.empty()) return fail(File::Certificate, text);
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.Certificate.c_str()) != 1)
      return fail(File::Certificate, settings.Certificate + " holds no usable PEM certificate: " + OpenSslReason());
    text = Unreadable(settings.Key);
    if (!text.empty()) return fail(File::Key, text);
    if (SSL_CTX_use_PrivateKey_file(ctx, settings.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
      // With the certificate already loaded, OpenSSL compares the key against it while loading, so
      // the mismatch has to be told from an unreadable key before the queue is cleared.
      const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
      ERR_clear_error();
      if (mismatch)
        return fail(File::Key, settings.Key + " is not the private key of the certificate in " + settings.Certificate);
      return fail(File::Key, settings.Key + " holds no usable PEM private key (an encrypted key is not read)");
    }
    // A key of another type than the certificate's, such as EC beside RSA, can load without being
    // compared; this check finds it.
    if (SSL_CTX_check_private_key(ctx) != 1) {
      ERR_clear_error();
      return fail(File::Key, settings.Key + " is not the private key of the certificate in " + settings.Certificate);
    }
  }
  // Given anchors replace the system's store; they are not added to it.
  if (!settings.TrustAnchors.empty()) {
    std::string text = Unreadable(settings.TrustAnchors);
    if (!text.empty()) return fail(File::TrustAnchors, text);
    if (SSL_CTX_load_verify_locations(ctx, settings.TrustAnchors.c_str(), nullptr) != 1)
      return fail(File::TrustAnchors, settings.TrustAnchors + " holds no usable PEM certificate: " + OpenSslReason());
  } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    ERR_clear_error();  // no system store: only a chain that needs none verifies
  }
  return made;
}

#else

bool TlsContext::Available() { return false; }

TlsContext::~TlsContext() = default;

std::shared_ptr<TlsContext> TlsContext::Make(const TlsSettings&, std::string& why, File* which) {
  if (which) *which = File::None;
  why = "this build has no TLS (built with -DDICOM_TLS=OFF)";
  return nullptr;
}

#endif
