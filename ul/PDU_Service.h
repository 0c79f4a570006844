#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/CodecService.h"
#include "model/Array.h"
#include "model/Buffer.h"
#include "model/DICOMObject.h"
#include "model/UID.h"
#include "net/Socket.h"
#include "net/TlsSettings.h"
#include "ul/AssociatePDU.h"
#include "ul/NextIdentifier.h"
#include "ul/PDUItems.h"
#include "ul/PDataTF.h"
#include "ul/ReleaseAbortPDU.h"
#include "ul/ServiceFailure.h"
#include "ul/UIDMatch.h"

/// One association, as requester or acceptor: a Buffer over its Socket that
/// holds every PDU record. The policy hooks are virtual so a derived class
/// can decide what its acceptor takes and what its requester offers.
///
/// Ownership: the service owns its socket, PDU records, context lists and
/// buffers; destroying it closes what is still connected. The objects given
/// to Write and Read stay the caller's. Threads: one service is one
/// association and belongs to one thread at a time; services on different
/// threads share nothing but the identifier counter and a loaded dictionary.
/// Time-out: every receive and send waits at most GetSocket().TimeOut
/// seconds (300 unless changed; set it before Connect or Listen).
class PDU_Service : public Buffer,
                    public AAssociateRQ,
                    public AAssociateAC,
                    public AAssociateRJ,
                    public AReleaseRQ,
                    public AReleaseRP,
                    public AAbortRQ,
                    public PDataTF,
                    public CodecService {
 public:
  Array<AbstractSyntax> AbstractSyntaxes;
  Array<PresentationContextAccept> AcceptedContexts;

  PDU_Service();
  ~PDU_Service() override;

  int ReadRaw(char* data, uint32_t max) override;
  int WriteRaw(const char* data, uint32_t count) override;

  // Association policy; the defaults accept any titles, application context
  // and abstract syntax, with implicit VR little endian only.
  virtual bool CheckCallingTitle(const char* title);
  virtual bool CheckCalledTitle(const char* title);
  virtual bool CheckApplicationContext(ApplicationContextItem& item);
  virtual bool CheckReserved(uint32_t first, uint32_t second);
  virtual bool CheckAbstractSyntax(AbstractSyntax& syntax);
  /// Appends "1.2.840.10008.1.2" to a context being proposed.
  virtual bool AddTransferSyntaxes(PresentationContext& context);
  virtual bool GetImplementationClassUID(ImplementationClassItem& item);
  virtual bool GetImplementationVersionName(ImplementationVersionItem& item);
  /// Encodes object for the first table syntax accepted for the abstract
  /// syntax; the context id used, or 0.
  virtual uint8_t EncodeForAbstractSyntax(DICOMObject* object, Buffer& payload,
                                          const UID& abstractSyntax, bool isData);
  /// True exactly for "1.2.840.10008.1.2".
  virtual bool CheckTransferSyntax(TransferSyntax& syntax);

  // Configuration.
  /// Proposes uid once, however often it is added.
  virtual bool AddAbstractSyntax(const UID& uid);
  /// Proposes added with the transfer syntaxes of the context for existing.
  virtual bool AddContextLike(const UID& existing, const UID& added);
  /// The application context proposed; "1.2.840.10008.3.1.1.1" unless set.
  virtual bool SetApplicationContext(const UID& uid);
  /// Calling title: 16 blanks overwritten by at most 16 characters of title.
  virtual bool SetLocalTitle(const char* title);
  /// Called title, as SetLocalTitle.
  virtual bool SetRemoteTitle(const char* title);
  /// The acceptance's calling title, 16 characters and a 0.
  virtual bool GetCallingTitle(char out[17]);
  /// The acceptance's called title, 16 characters and a 0.
  virtual bool GetCalledTitle(char out[17]);
  bool ClearAbstractSyntaxes();
  /// Proposes one more context for abstractSyntax offering exactly
  /// transferSyntaxes, in their order; a class may be proposed any number of
  /// times, with different lists. These contexts follow those of
  /// AbstractSyntaxes (which offer what AddTransferSyntaxes gives) in the
  /// request, in the order they were added. False, nothing added, for an
  /// empty list.
  bool AddPresentationContext(const UID& abstractSyntax, const std::vector<std::string>& transferSyntaxes);
  /// Forgets what AddPresentationContext added.
  void ClearPresentationContexts() { ContextProposals.clear(); }

  // Association control.
  /// Makes every later Connect, Listen and AdoptConnection of this service
  /// TLS with these settings (null: plain TCP again). The TLS handshake runs
  /// once the TCP connection stands, before the association's first PDU;
  /// its failure is recorded as FailureKind::Tls with OpenSSL's reason.
  void SetTls(std::shared_ptr<const TlsContext> context) { TlsSettingsInUse = std::move(context); }
  /// The TLS settings the service's connections use, null for plain TCP.
  const std::shared_ptr<const TlsContext>& Tls() const { return TlsSettingsInUse; }
  /// Requester handshake; true when at least one context was accepted.
  bool Connect(const char* host, const char* port);
  /// Listens on port, accepts one connection and runs the acceptor handshake.
  bool Listen(const char* port);
  /// Accepts one connection on a socket that already listens and runs the
  /// acceptor handshake as Listen(port) does; the listener stays open, so a
  /// looping server keeps its backlog between associations.
  bool Listen(Socket& listener);
  /// Value bytes one outgoing P-DATA-TF may carry: 4096, or fewer when the
  /// peer announced a maximum PDU length below 4102 (0 means no limit).
  uint32_t OutgoingPDVLimit() const;
  /// After Listen: true when the port was bound and a connection accepted,
  /// so a false Listen was the peer's handshake, not the port.
  bool ListenAccepted() const { return Accepted; }
  /// Runs the acceptor handshake on a connection accepted elsewhere.
  bool AdoptConnection(int handle);
  /// Judges the request record and sends the acceptance or rejection.
  bool InterogateAAssociateRQ();
  /// Releases and closes; true. A finished connection is closed without a
  /// release request.
  bool Close();
  /// Closes the connection without a release, after what was sent: for a
  /// handshake that failed, where no association stands to release.
  void DropConnection();
  bool IsConnected() const { return Connection.Connected != 0; }
  /// The connection carries no more PDUs: the peer released (and was
  /// answered), aborted or vanished, a read or write failed or timed out, or
  /// the stream lost its step. Reads then fail at once and nothing more is sent.
  bool IsFinished() const { return Finished || ReceiveFailed || Connection.SendFailed || !IsConnected(); }
  /// The peer ended the association with a release that was answered.
  bool PeerReleased() const { return Finished && !ReceiveFailed && !Connection.SendFailed && IsConnected(); }

  // Look-ups.
  /// Identifier of the first proposed context for the abstract syntax, or 0;
  /// a trailing pad of the UID (blank or NUL) does not count.
  uint8_t FindProposedContext(const UID& abstractSyntax);
  /// Identifier of the accepted context for both syntaxes, or 0; the abstract
  /// syntax is matched as in FindProposedContext.
  uint8_t FindAcceptedContext(const UID& abstractSyntax, const UID& transferSyntax);
  /// AcceptedContexts = the acceptance items with result 0; true when any.
  bool CollectAcceptedContexts();
  bool GetContextTransferSyntax(uint8_t id, UID& out) override;
  uint8_t FindContextByTransferSyntax(const UID& syntax) override;
  bool GetImplementationClassUIDText(UID& out) override;
  bool GetImplementationVersionNameText(UID& out) override;

  // Message exchange.
  /// Encodes and sends a command set on the context of the abstract syntax.
  /// The command is consumed (left empty) once encoded; the object stays the
  /// caller's. False, object untouched, when no context was proposed for it.
  bool Write(DICOMCommandObject* command, const UID& abstractSyntax);
  /// Encodes and sends a data set on the context of the abstract syntax, as
  /// Write of a command. Encapsulated pixel data on a context whose transfer
  /// syntax is uncompressed is refused with a report and nothing sent.
  bool Write(DICOMDataObject* dataSet, const UID& abstractSyntax);
  /// Reads one whole command or data set into object, which owns what was
  /// decoded (the caller owns object); false on anything else. A peer's
  /// release is answered and ends the association: Read then gives false.
  bool Read(DICOMObject* object);
  /// The accepted context for abstractSyntax that can carry dataSet as it is
  /// held: one in the data set's own transfer syntax ((0002,0010)) when
  /// accepted, else the first accepted in the transfer syntax table's order;
  /// never one whose syntax cannot carry its pixel data (encapsulated pixel
  /// data only in the syntax they were compressed in, native pixel data only
  /// uncompressed). 0 when none can, with the failure record saying why.
  uint8_t ChooseContext(DICOMDataObject* dataSet, const UID& abstractSyntax);
  /// Write on the accepted context id, in its transfer syntax; a command
  /// and its data set go on one context. Refused (recorded, nothing sent)
  /// when id is not accepted or, for a data set, its syntax cannot carry the
  /// pixel data as they are held.
  bool WriteOnContext(DICOMCommandObject* command, uint8_t id);
  bool WriteOnContext(DICOMDataObject* dataSet, uint8_t id);
  /// Records a refusal of the library's own (kind, with what was refused in
  /// detail) in the failure record, for the service classes built on it.
  void RecordRefusal(FailureKind kind, const std::string& detail);

  // The PDU records, for printers and drivers.
  AAssociateRQ& Request() { return *this; }
  AAssociateAC& Acceptance() { return *this; }
  AAssociateRJ& Rejection() { return *this; }
  AReleaseRQ& ReleaseRequest() { return *this; }
  AReleaseRP& ReleaseReply() { return *this; }
  AAbortRQ& Abort() { return *this; }
  PDataTF& PData() { return *this; }
  /// The association's socket: set TimeOut here to bound its waits.
  Socket& GetSocket() { return Connection; }

  /// Why the last failed Connect, Listen, AdoptConnection, Read, Write or
  /// Close failed; Kind None when nothing has failed on this connection.
  const ServiceFailure& Failure() const { return LastFailure; }
  /// Names what the next Read awaits ("C-FIND-RSP"), for its failure record;
  /// without a name a failed Read says it was waiting for a P-DATA-TF.
  void ExpectNext(const char* what) { NextAwaited = what ? what : ""; }
  /// The peer's host as given to Connect, or the address accepted from; and its port.
  const std::string& PeerHostName() const { return PeerHost; }
  uint16_t PeerPortNumber() const { return PeerPort; }

  /// Sends all waiting output in one write to the medium.
  void SendOutput();

 protected:
  Socket Connection;

 private:
  friend class PDVReader;  // reads a message PDV by PDV and keeps the failure record as Read does
  friend class PDVWriter;  // records a failed send as Write does
  bool Accepted = false;
  /// The acceptor's side once a connection is accepted: read, judge, answer.
  bool AcceptorHandshake();
  bool WriteObject(DICOMObject* object, const UID& abstractSyntax, bool isData);
  bool WriteObjectOnContext(DICOMObject* object, uint8_t id, bool isData);
  /// Encodes object in the transfer syntax of accepted context id.
  bool EncodeOnContext(DICOMObject* object, Buffer& payload, uint8_t id, bool isData);
  /// Sends the encoded payload as the message of context id.
  bool SendPayload(uint8_t id, bool isData);
  /// Contexts added by AddPresentationContext: the class and its syntaxes.
  struct ContextProposal {
    UID AbstractSyntax;
    std::vector<std::string> TransferSyntaxes;
  };
  std::vector<ContextProposal> ContextProposals;
  bool ReadMessage(DICOMObject* object);
  void CloseConnection();
  void SendAbort();
  /// A PDU that cannot be taken ends the association at once: an A-ABORT
  /// from the service provider (source 2) with reason, and the connection
  /// closed, with no release and no wait; the failure record names it.
  void AbortMalformed(uint8_t reason, const char* awaiting, const std::string& detail);
  /// A PDU other than P-DATA-TF while a message is awaited: a release is
  /// answered, an abort recorded, anything else ends the association; false.
  bool TakeOtherPDU(uint8_t type, const char* awaited);
  /// A new connection: no message in progress, no failure seen yet.
  void StartConnection();
  /// After a refused associate PDU: one too long to read is out of step.
  void CheckAssociateLength(uint32_t length);

  // The failure record.
  void ClearFailure();
  /// Records kind with the peer and what was being awaited.
  ServiceFailure& RecordFailure(FailureKind kind, const char* awaiting);
  /// Records the socket's own failure (resolver, connect, time-out, close, ...).
  void RecordSocketFailure(const char* awaiting);
  /// Records that the peer's bytes were no PDU, or not one that may come now.
  void MarkMalformed(const char* awaiting, const std::string& detail);
  /// Reads the rest of an A-ABORT whose type byte was read and records it.
  void RecordAbort(const char* awaiting);
  /// The refused contexts of the acceptance this service sent or received.
  void RecordRefusedContexts(bool ownDecision);
  /// The peer's address and port from the connected socket.
  void TakePeerAddress();
  const char* ReadAwaited() const;
  /// Reads the A-ASSOCIATE-RQ within the ARTIM time; false, recorded, when it did not arrive whole.
  bool ReadRequest();
  /// Why an A-ASSOCIATE-RQ did not arrive whole.
  void RecordRequestFailure(bool typeRead);

  /// The TLS handshake on the connection just made or accepted, when TLS is
  /// set; false with the failure recorded and the connection closed.
  bool StartTlsIfSet(bool client, const char* host);

  std::shared_ptr<const TlsContext> TlsSettingsInUse;
  ServiceFailure LastFailure;
  std::string NextAwaited;
  std::string PeerHost;
  uint16_t PeerPort = 0;
  uint32_t PeerMaximumLength = 0;  ///< the peer's maximum PDU length, 0 for none

  bool ReceiveFailed = false;  ///< a receive failed or timed out
  bool Finished = false;       ///< released by the peer, or out of step
};

/// Sends an A-ABORT (source, reason) and closes the connection, letting the
/// peer read the A-ABORT before the close; the record keeps its own fields.
void AbortAssociation(PDU_Service& service, uint8_t source = 0, uint8_t reason = 1);
