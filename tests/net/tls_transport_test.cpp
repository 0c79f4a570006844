// The TLS session beneath the socket: handshake, bytes both ways in TLS
// records, close_notify, a stream cut without it, and the service's failure
// record for a refused certificate. Certificates are made when the tests run.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/Socket.h"
#include "net/TlsSettings.h"
#include "ul/PDU_Service.h"
#include "ul/NetFixture.h"

namespace {

// Built once per process by the initialiser of a local static, so every test shares one CA and one
// set of keys, and a second thread that calls in meanwhile waits for the script to finish.
std::string CertDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/dicom-tls-XXXXXX";
    std::string made = mkdtemp(pattern);
    std::string command = std::string(DICOM_SOURCE_DIR) + "/tools/make_test_certs.sh " + made + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Static because atexit takes a plain function pointer, which rules out a lambda with
    // captures. The string is built before the handler is registered, so at exit the handler runs
    // before the string is destroyed.
    static std::string removal = "rm -rf " + made;
    std::atexit([] { (void)std::system(removal.c_str()); });
    return made;
  }();
  return dir;
}

// An empty side gives a context without a certificate, and trust = false leaves the anchors unset.
// A failed Make is reported but does not stop the test, so the caller can get a null pointer.
std::shared_ptr<TlsContext> Context(const std::string& side, bool trust = true) {
  TlsSettings settings;
  if (!side.empty()) {
    settings.Certificate = CertDir() + "/" + side + ".pem";
    settings.Key = CertDir() + "/" + side + ".key";
  }
  if (trust) settings.TrustAnchors = CertDir() + "/ca.pem";
  std::string why;
  auto context = TlsContext::Make(settings, why);
  EXPECT_TRUE(context) << why;
  return context;
}

// Two sockets joined by a socket pair, each holding one end as its connection.
struct Pair {
  Socket client, server;
  // No connect or accept takes place, so the handle and the Connected flag are set by hand. A
  // socket pair has no host name either, which is why Handshake is told the name to check.
  Pair() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    client.DataSocket = fds[0];
    server.DataSocket = fds[1];
    client.Connected = server.Connected = 1;
    client.TimeOut = server.TimeOut = 5;
  }
  bool Handshake(const char* host, std::shared_ptr<TlsContext> clientSide, std::shared_ptr<TlsContext> serverSide,
                 int& clientResult, int& serverResult) {
    // Each side waits for the other's messages, so the two halves must run at the same time. The
    // join comes before serverResult is read, because the thread writes it.
    std::thread accepting([&] { serverResult = server.AcceptTls(serverSide); });
    clientResult = client.StartTls(clientSide, host);
    accepting.join();
    return clientResult == 1 && serverResult == 1;
  }
};

TEST(TlsTransport, CarriesBytesBothWaysAndEndsWithCloseNotify) {
  Pair pair;
  int c = 0, s = 0;
  ASSERT_TRUE(pair.Handshake("localhost", Context("client"), Context("server"), c, s))
      << pair.client.TlsReason << " / " << pair.server.TlsReason;
  EXPECT_TRUE(pair.client.UsesTls() && pair.server.UsesTls());
  std::vector<char> sent(1 << 20);
  // The i * 7 part repeats every 256 bytes; i >> 12 shifts the pattern by one for each 4096-byte
  // block. Byte 0 is 0 and byte 4096 is 28673, which is 1 in its low byte, so blocks that change
  // places are noticed.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + (i >> 12));
  // A megabyte can fill the socket's buffers and block the sender, so it is sent from a second
  // thread while this one drains the other end.
  std::thread writer([&] { pair.client.Send(sent.data(), static_cast<int>(sent.size())); });
  std::vector<char> got;
  // A full TLS record carries 16384 bytes, or three reads of 5000 and a rest of 1384, so what is
  // left of a record must survive until the next Receive.
  char buffer[5000];
  while (got.size() < sent.size()) {
    int n = pair.server.Receive(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buffer, buffer + n);
  }
  writer.join();
  EXPECT_EQ(got, sent);
  pair.server.Send("back", 4);
  ASSERT_EQ(pair.client.Receive(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "back");
  // Asked before the close, since close_notify would itself be input for the server.
  EXPECT_EQ(pair.server.Poll(), 0);
  pair.client.Close();  // close_notify
  EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(pair.server.LastFailure, Socket::Failure::Closed);
  // Receive gives -1 and Closed for a stream cut short as well; only the empty reason marks the
  // orderly end.
  EXPECT_EQ(pair.server.TlsReason, "");
}

TEST(TlsTransport, AStreamCutWithoutCloseNotifyIsNamed) {
  Pair pair;
  int c = 0, s = 0;
  // The client shows no certificate here. That works because this server context has no trust
  // anchors; with them it would ask for one and refuse the handshake.
  ASSERT_TRUE(pair.Handshake("127.0.0.1", Context(""), Context("server", false), c, s));
  shutdown(pair.client.DataSocket, SHUT_RDWR);  // no close_notify
  char buffer[64];
  EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(pair.server.LastFailure, Socket::Failure::Closed);
  EXPECT_EQ(pair.server.TlsReason, "the peer closed the TLS stream without close_notify");
}

TEST(TlsTransport, HandshakeFailuresSayWhy) {
  // A null reason leaves that side unchecked. Under TLS 1.3 a client can finish its handshake
  // before the server refuses its certificate, so the last case judges the server alone.
  struct Case {
    const char* host;
    bool clientCert, clientTrusts;
    const char* clientReason;
    const char* serverReason;
  } cases[] = {
      {"localhost", true, false, "the server's certificate does not verify: ", nullptr},
      {"example.org", true, true, "the server's certificate does not name the host example.org (hostname mismatch)",
       nullptr},
      {"localhost", false, true, nullptr, "the client sent no certificate (this server asks every client for one)"},
  };
  for (const Case& k : cases) {
    Pair pair;
    int c = 0, s = 0;
    TlsSettings settings;
    if (k.clientCert) settings.Certificate = CertDir() + "/client.pem", settings.Key = CertDir() + "/client.key";
    if (k.clientTrusts) settings.TrustAnchors = CertDir() + "/ca.pem";
    else settings.TrustAnchors = CertDir() + "/client.pem";  // trusts nothing that signed the server
    std::string why;
    auto clientSide = TlsContext::Make(settings, why);
    ASSERT_TRUE(clientSide) << why;
    EXPECT_FALSE(pair.Handshake(k.host, clientSide, Context("server"), c, s)) << k.host;
    if (k.clientReason) {
      EXPECT_EQ(c, 0);
      EXPECT_EQ(pair.client.LastFailure, Socket::Failure::Tls);
      // rfind from position 0 can match only at the start, so this is a prefix test and the
      // library's own wording after it may vary.
      EXPECT_EQ(pair.client.TlsReason.rfind(k.clientReason, 0), 0u) << pair.client.TlsReason;
    }
    if (k.serverReason) {
      EXPECT_EQ(s, 0);
      EXPECT_EQ(pair.server.TlsReason, k.serverReason);
    }
    EXPECT_FALSE(pair.client.UsesTls() && c == 0);
  }
}

TEST(TlsTransport, SettingsThatCannotBeUsedAreRefusedByFile) {
  // Each row spoils one setting: a missing file, a key where a certificate belongs, another
  // certificate's key, a certificate where the key belongs, no key at all, and a key as trust
  // anchor.
  struct Case {
    std::string certificate, key, anchors;
    TlsContext::File which;
    const char* says;
  } cases[] = {
      {CertDir() + "/none.pem", CertDir() + "/server.key", "", TlsContext::File::Certificate, "cannot read "},
      {CertDir() + "/server.key", CertDir() + "/server.key", "", TlsContext::File::Certificate, "holds no usable PEM"},
      {CertDir() + "/server.pem", CertDir() + "/client.key", "", TlsContext::File::Key, "is not the private key"},
      {CertDir() + "/server.pem", CertDir() + "/server.pem", "", TlsContext::File::Key, "holds no usable PEM"},
      {CertDir() + "/server.pem", "", "", TlsContext::File::Key, "a certificate needs its private key"},
      {"", "", CertDir() + "/server.key", TlsContext::File::TrustAnchors, "holds no usable PEM"},
  };
  for (const Case& k : cases) {
    TlsSettings settings;
    settings.Certificate = k.certificate;
    settings.Key = k.key;
    settings.TrustAnchors = k.anchors;
    std::string why;
    TlsContext::File which = TlsContext::File::None;
    EXPECT_FALSE(TlsContext::Make(settings, why, &which));
    EXPECT_EQ(which, k.which) << why;
    EXPECT_NE(why.find(k.says), std::string::npos) << why;
  }
}

// The service runs the handshake after connect, and records its failure as a TLS kind.
TEST(TlsTransport, TheServiceRecordsAFailedHandshakeAsTls) {
  uint16_t port = 0;
  int listener = net::ListenAnyPort(port);
  std::thread server([&] {
    int fd = accept(listener, nullptr, nullptr);
    Socket accepted;
    accepted.DataSocket = fd;
    accepted.Connected = 1;
    accepted.TimeOut = 5;
    // The result is dropped, as only the client's record is judged. The thread still has to
    // answer, or the client would have no certificate to refuse.
    accepted.AcceptTls(Context("server"));
  });
  PDU_Service service;
  service.GetSocket().TimeOut = 5;
  TlsSettings settings;  // the system's trust store knows no test CA
  std::string why;
  service.SetTls(TlsContext::Make(settings, why));
  // Connect also fails when there is nothing to propose, so one syntax is added to make the
  // handshake the cause.
  service.AddAbstractSyntax(UID("1.2.840.10008.1.1"));
  EXPECT_FALSE(service.Connect("127.0.0.1", std::to_string(port).c_str()));
  server.join();
  close(listener);
  EXPECT_EQ(service.Failure().Kind, FailureKind::Tls);
  EXPECT_EQ(service.Failure().Describe().rfind("TLS handshake with 127.0.0.1 port " + std::to_string(port) +
                                                   " failed: the server's certificate does not verify: ",
                                               0),
            0u)
      << service.Failure().Describe();
  EXPECT_FALSE(service.IsConnected());
}

}  // namespace
