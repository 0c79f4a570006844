/*
 * Turns the DICOM_TLS variables into one shared TLS context and two flags telling which sides use
 * it. ApplyTlsSetting has to run first; the getters then hand out the context, or null for a plain
 * connection. A mode other than the gateway uses both sides or neither.
 */
#include "app/TlsSetting.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/CauseLines.h"
#include "net/TlsSettings.h"

namespace {

std::shared_ptr<const TlsContext> Loaded;
bool LocalSide = false;
bool RemoteSide = false;

// An unset variable reads as empty, so the checks below treat both alike.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Shown(const std::string& value) {
  std::string shown(1, '"');
  shown.append(value, 0, 64);
  shown.push_back('"');
  return shown;
}

bool Refuse(const std::string& text) {
  SayWhy(text);
  return false;
}

// Names the variable to blame when the context cannot be made; a failure tied to no single file
// falls back to DICOM_TLS.
const char* VariableOf(TlsContext::File file) {
  switch (file) {
    case TlsContext::File::Certificate: return "DICOM_TLS_CERT";
    case TlsContext::File::Key: return "DICOM_TLS_KEY";
    case TlsContext::File::TrustAnchors: return "DICOM_TLS_CA";
    case TlsContext::File::None: break;
  }
  return "DICOM_TLS";
}

}  // namespace

bool ApplyTlsSetting(const CommandRole& role) {
  // Earlier results are dropped first. After a false return the getters give null, just as for
  // plain connections, so the caller has to check the result.
  Loaded.reset();
  LocalSide = RemoteSide = false;
  const std::string word = Variable("DICOM_TLS");
  if (word.empty() || word == "off") return true;
  if (word != "on" && word != "local" && word != "remote")
    return Refuse("DICOM_TLS takes off, on, or for the gateway local or remote, not " + Shown(word));
  if (!TlsContext::Available())
    return Refuse("DICOM_TLS: this build has no TLS (it was built with -DDICOM_TLS=OFF)");
  if (word != "on" && !role.Gateway)
    return Refuse("DICOM_TLS takes " + word + " only for the gateway (-fe, -fp, -ff, -fb); this mode takes on or off");
  if (!role.Connects && !role.Accepts) return true;  // help, version, viewer: nothing to secure
  // "on" sets both flags, "local" only the first and "remote" only the second.
  LocalSide = word != "remote";
  RemoteSide = word != "local";

  TlsSettings settings;
  settings.Certificate = Variable("DICOM_TLS_CERT");
  settings.Key = Variable("DICOM_TLS_KEY");
  settings.TrustAnchors = Variable("DICOM_TLS_CA");
  const std::string verify = Variable("DICOM_TLS_VERIFY");
  if (verify.empty() || verify == "full")
    settings.Verify = TlsSettings::Verification::Full;
  else if (verify == "ca")
    settings.Verify = TlsSettings::Verification::Chain;
  else if (verify == "none")
    settings.Verify = TlsSettings::Verification::None;
  else
    return Refuse("DICOM_TLS_VERIFY takes full, ca or none, not " + Shown(verify));
  // The gateway's remote side accepts only the return relay's connections (-fb).
  const bool accepts = role.Gateway ? LocalSide || (RemoteSide && role.Gateway == 'b') : role.Accepts;
  // A side that accepts must present a certificate, so both files are required. With "remote",
  // gateway 'b' needs them, while another gateway mode only connects on that side and may leave
  // them out.
  if (accepts && (settings.Certificate.empty() || settings.Key.empty()))
    return Refuse(std::string(settings.Certificate.empty() ? "DICOM_TLS_CERT" : "DICOM_TLS_KEY") +
                  " is needed to accept TLS: DICOM_TLS_CERT and DICOM_TLS_KEY take this side's PEM certificate "
                  "and private key");
  std::string why;
  TlsContext::File which = TlsContext::File::None;
  Loaded = TlsContext::Make(settings, why, &which);
  if (!Loaded) return Refuse(std::string(VariableOf(which)) + ": " + why);
  const bool connects = role.Gateway ? true : role.Connects;
  // This is only a warning: the setting still takes effect and the result is true.
  if (connects && settings.Verify == TlsSettings::Verification::None)
    SayWhy("DICOM_TLS_VERIFY=none: the server's certificate is not checked");
  return true;
}

// Needs both flags, so a gateway with TLS on one side gets null here and has to ask for each side
// by its own getter.
std::shared_ptr<const TlsContext> ModeTls() { return LocalSide && RemoteSide ? Loaded : nullptr; }
std::shared_ptr<const TlsContext> GatewayLocalTls() { return LocalSide ? Loaded : nullptr; }
std::shared_ptr<const TlsContext> GatewayRemoteTls() { return RemoteSide ? Loaded : nullptr; }
