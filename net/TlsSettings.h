#pragma once
#include <memory>
#include <string>

/// What one side of a TLS connection presents and trusts. Empty paths mean
/// none: no certificate of its own (a client then authenticates with none),
/// and the system's trust store for the peer's certificate.
struct TlsSettings {
  std::string Certificate;   ///< PEM certificate chain of this side
  std::string Key;           ///< PEM private key of Certificate
  std::string TrustAnchors;  ///< PEM file of trusted certificates
  /// What a client checks of the server's certificate.
  enum class Verification {
    Full,   ///< the chain and the host the client was given (subjectAltName)
    Chain,  ///< the chain only
    None,   ///< nothing (test archives with self-signed certificates)
  };
  Verification Verify = Verification::Full;
};

/// The loaded settings: certificate, key and trust anchors read once, shared
/// by every connection made with them (threads may share one context).
/// TLS 1.2 and 1.3 only, with ECDHE and AES-GCM or ChaCha20-Poly1305 suites
/// for 1.2; no renegotiation, no compression. A server side given trust
/// anchors asks every client for a certificate and refuses those without one.
class TlsContext {
 public:
  /// Which file a failed Make could not use.
  enum class File { None, Certificate, Key, TrustAnchors };
  /// Reads the files of settings; null when one cannot be used (missing,
  /// unreadable, not PEM, a key that is not the certificate's), with why
  /// naming the file and the fault and which telling the file's role.
  static std::shared_ptr<TlsContext> Make(const TlsSettings& settings, std::string& why, File* which = nullptr);
  /// False when the library was built without TLS (-DDICOM_TLS=OFF).
  static bool Available();

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  const TlsSettings& Settings() const { return Given; }
  /// A certificate and key were given, so this side can accept TLS.
  bool CanAccept() const { return !Given.Certificate.empty() && !Given.Key.empty(); }
  /// The OpenSSL SSL_CTX, for the transport.
  void* Native() const { return Handle; }

 private:
  TlsContext() = default;
  TlsSettings Given;
  void* Handle = nullptr;
};
