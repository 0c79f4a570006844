#pragma once
#include <cstdint>
#include <string>

class DICOMCommandObject;
class PDU_Service;
class Socket;
struct ServiceFailure;

// The lines the tool adds on standard error, each one whole line beginning
// "dicom: ", after the lines the tool always prints for the same event.
// Every failure is printed from the service's own failure record.

/// "dicom: " and the text, on standard error, after flushing standard output.
void SayWhy(const std::string& text);
/// The same for a failure the mode met: noted for the conventional exit status.
void SayFailed(const std::string& text);
/// The service's recorded failure, when it holds one.
void SayFailure(const PDU_Service& service);
/// Releases the association; a release that went wrong is told, a failure
/// that ended the association before (and was told then) is not told again.
void CloseAndSay(PDU_Service& service);
/// True when the response holds a status (0000,0900) of two bytes or more.
bool HasUsableStatus(const DICOMCommandObject& response);
/// The line for a response's status when it is a failure, warning or
/// cancel (its meaning and the error comment), or when there is no usable
/// status; empty otherwise.
std::string StatusLine(const DICOMCommandObject& response);
/// True for a status the job did not succeed with: failure, cancel, and a
/// warning other than a C-STORE's (a stored object with a warning is stored).
bool IsFailureStatus(const DICOMCommandObject& response);
/// Prints StatusLine when there is one; true when it did.
bool SayStatus(const DICOMCommandObject& response);
/// A server's or the gateway's association that ended abnormally: the
/// peer's address and titles, and why (the remote's failure for the
/// gateway, when given). Nothing for a release or when nothing failed.
void SayAssociationEnd(const PDU_Service& service, const ServiceFailure* remote = nullptr);
/// A port that could not be listened on; the same cause is told once, until
/// a listen succeeds or the cause changes.
void SayListenFailure(const ServiceFailure& failure);
/// The same for a listening socket of the servers' or the gateway's own.
void SayListenFailure(const Socket& listener, const char* port);
/// After a failed Listen of a server: the port's failure, or the peer's
/// handshake that failed.
void SayListenOrHandshake(const PDU_Service& service);
/// Forgets the last listen failure told, after a listen succeeded.
void ListenSucceeded();
/// The Error Comment (0000,0902) of a response, trimmed, printable; empty when none.
std::string ErrorComment(const DICOMCommandObject& response);
