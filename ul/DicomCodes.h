#pragma once
#include <cstdint>
#include <string>

// What the codes a peer sends mean, in words, beside their numbers: the
// A-ASSOCIATE-RJ and A-ABORT fields, presentation context results and DIMSE
// statuses. One table, used by every mode and by library users alike.

/// A-ASSOCIATE-RJ result: "permanent", "transient".
const char* RejectResultMeaning(uint8_t result);
/// A-ASSOCIATE-RJ source: "service user", "service provider (ACSE)", ...
const char* RejectSourceMeaning(uint8_t source);
/// A-ASSOCIATE-RJ reason, which depends on the source: "called AE title not recognised", ...
const char* RejectReasonMeaning(uint8_t source, uint8_t reason);
/// A-ABORT source: "service user", "service provider".
const char* AbortSourceMeaning(uint8_t source);
/// A-ABORT reason; only the service provider gives one that is significant.
const char* AbortReasonMeaning(uint8_t source, uint8_t reason);
/// Presentation context result of an A-ASSOCIATE-AC: "accepted", "abstract syntax not supported", ...
const char* ContextResultMeaning(uint8_t result);

/// The class of a DIMSE status, from its value alone.
enum class StatusClass { Success, Pending, Cancel, Warning, Failure };
StatusClass ClassifyStatus(uint16_t status);
/// The class as a word: "success", "pending", "cancel", "warning", "failure".
const char* StatusClassWord(StatusClass statusClass);
/// The service's own meaning of a status where it defines one ("unable to
/// process" for C-FIND 0xC000, "out of resources" for C-STORE 0xA700), else
/// the meaning of a general status, else the class word. The command field
/// may be the request's or the response's.
std::string StatusMeaning(uint16_t commandField, uint16_t status);
/// "C-STORE", "C-FIND", ... for a request or response command field, else "DIMSE".
const char* CommandName(uint16_t commandField);
