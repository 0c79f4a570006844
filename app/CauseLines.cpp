/*
 * Turns failures and response statuses into single lines on standard error. Every line ends up in
 * SayWhy; those that count against the exit status also pass NoteFailure on the way. Association
 * and listen failures are worded from a failure record, statuses from the elements of the
 * response. The one piece of shared state is the text of the last listen failure, which
 * SayListenFailure compares and replaces and ListenSucceeded clears, both under one mutex.
 */
#include "app/CauseLines.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/ExitStatus.h"
#include "net/Socket.h"
#include "ul/DicomCodes.h"
#include "ul/PDU_Service.h"
#include "ul/ServiceFailure.h"

namespace {

// A local static is built on first use, and safely when several threads arrive at once.
std::mutex& ListenLock() {
  static std::mutex lock;
  return lock;
}
std::string& LastListenFailure() {
  static std::string text;
  return text;
}

// The field may lack a 0, so the length stops at 16. "  STORE1  " gives "STORE1", and a field of
// blanks gives an empty string, by which the caller knows to leave the titles out.
std::string Title(const char* field) {
  std::string title(field, strnlen(field, 16));
  while (!title.empty() && (title.back() == ' ' || title.back() == '\0')) title.pop_back();
  size_t first = title.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : Printable(title.substr(first));
}

}  // namespace

void SayWhy(const std::string& text) {
  std::fflush(stdout);
  // One write for the whole line, so lines of relay threads stay whole.
  std::string line = "dicom: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SayFailed(const std::string& text) {
  NoteFailure();
  SayWhy(text);
}

void SayFailure(const PDU_Service& service) {
  if (service.Failure()) SayFailed(service.Failure().Describe());
}

void CloseAndSay(PDU_Service& service) {
  // Read before Close, because afterwards an earlier failure and one met while releasing would
  // look alike.
  const bool endedBefore = service.IsFinished();
  service.Close();
  if (!endedBefore) SayFailure(service);
}

std::string ErrorComment(const DICOMCommandObject& response) {
  VR* vr = const_cast<DICOMCommandObject&>(response).FindVR(0x0000, 0x0902);
  if (!vr || !vr->Data || vr->Length == 0) return "";
  // The value need not end in 0, so its length is passed, cut at 1024 bytes. Bytes outside 0x20 to
  // 0x7e then become blanks, so a line break sent by the peer cannot split the line.
  std::string text(static_cast<const char*>(vr->Data), vr->Length > 1024 ? 1024 : vr->Length);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool SayStatus(const DICOMCommandObject& response) {
  std::string line = StatusLine(response);
  if (line.empty()) return false;
  // Having a line and being a failure are separate questions: a C-STORE warning is printed here
  // but leaves the exit status alone.
  if (IsFailureStatus(response)) NoteFailure();
  SayWhy(line);
  return true;
}

bool IsFailureStatus(const DICOMCommandObject& response) {
  if (!HasUsableStatus(response)) return true;  // no status is no success
  auto& object = const_cast<DICOMCommandObject&>(response);
  const uint16_t command = object.GetUInt16(0x0000, 0x0100);
  switch (ClassifyStatus(object.GetUInt16(0x0000, 0x0900))) {
    case StatusClass::Success:
    case StatusClass::Pending:
      return false;
    case StatusClass::Warning:
      // 0x8001 is C-STORE-RSP. The same warning in a C-MOVE-RSP (0x8021) returns true.
      return command != 0x8001;  // a stored object with a warning is stored
    default:
      return true;
  }
}

bool HasUsableStatus(const DICOMCommandObject& response) {
  return const_cast<DICOMCommandObject&>(response).FindUInt16(0x0000, 0x0900).has_value();
}

std::string StatusLine(const DICOMCommandObject& response) {
  auto& object = const_cast<DICOMCommandObject&>(response);
  const uint16_t command = object.GetUInt16(0x0000, 0x0100);
  // Read as 0, a missing status would pass for success.
  if (!HasUsableStatus(response)) return std::string(CommandName(command)) + "-RSP without a usable status (0000,0900)";
  const uint16_t status = object.GetUInt16(0x0000, 0x0900);
  const char* verb = nullptr;
  switch (ClassifyStatus(status)) {
    case StatusClass::Success:
    case StatusClass::Pending:
      return "";
    case StatusClass::Cancel: verb = "cancelled"; break;
    case StatusClass::Warning: verb = "warning"; break;
    case StatusClass::Failure: verb = "failed"; break;
  }
  char number[8];
  // Four hex digits take 6 characters and the ending 0, as in "0xa700", which fits the 8 bytes.
  std::snprintf(number, sizeof number, "0x%04x", status);
  std::string line = std::string(CommandName(command)) + " " + verb + ": status " + number + " (" +
                     StatusMeaning(command, status) + ")";
  std::string comment = ErrorComment(response);
  if (!comment.empty()) line += ": " + comment;
  return line;
}

void SayAssociationEnd(const PDU_Service& service, const ServiceFailure* remote) {
  const ServiceFailure& own = service.Failure();
  // With a remote failure the line is printed even when this association has no failure of its
  // own; without one, an empty record or a plain release stays silent.
  if (!remote && (!own || own.Kind == FailureKind::Released)) return;
  // A connection closed before its first byte is a port probe, not an association.
  if (!remote && own.Kind == FailureKind::Closed && own.NothingReceived) return;
  auto& s = const_cast<PDU_Service&>(service);
  std::string who = "association from " + service.PeerHostName() + " port " + std::to_string(service.PeerPortNumber());
  // After a malformed PDU the titles are used only when the calling title has a first character,
  // since the request may never have been filled in.
  if (own.Kind != FailureKind::MalformedPDU || s.Request().CallingTitle[0]) {
    std::string calling = Title(s.Request().CallingTitle), called = Title(s.Request().CalledTitle);
    if (!calling.empty() || !called.empty()) who += " (" + calling + " calling " + called + ")";
  }
  if (remote)
    SayFailed(who + ": remote: " + remote->Describe());
  else
    SayFailed(who + ": " + own.Describe(false));
}

void SayListenFailure(const ServiceFailure& failure) {
  const std::string text = failure.Describe();
  {
    // Compare and store happen under one lock, so two threads with the same failure print it once.
    // Causes A, A, B, A print A, B, A. The lock is released before the line is written, and a
    // repeat does not reach NoteFailure.
    std::lock_guard<std::mutex> hold(ListenLock());
    if (LastListenFailure() == text) return;
    LastListenFailure() = text;
  }
  SayFailed(text);
}

void SayListenFailure(const Socket& listener, const char* port) {
  ServiceFailure failure = FailureOfSocket(listener, nullptr);
  // Set before the record is described, as that text is also what repeats are compared by.
  if (port) Socket::ResolvePort(port, failure.PeerPort);
  SayListenFailure(failure);
}

void SayListenOrHandshake(const PDU_Service& service) {
  auto& s = const_cast<PDU_Service&>(service);
  // Once a connection was accepted the port itself works, so any failure belongs to that peer and
  // the remembered listen failure is dropped.
  if (s.ListenAccepted()) {
    ListenSucceeded();
    SayAssociationEnd(service);
  } else if (service.Failure()) {
    SayListenFailure(service.Failure());
  }
}

void ListenSucceeded() {
  std::lock_guard<std::mutex> hold(ListenLock());
  LastListenFailure().clear();
}
