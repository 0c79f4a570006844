/*
 * Turns the numeric codes of DICOM association and DIMSE messages into short English phrases for
 * logs and error texts. Reject, abort and context codes go through plain switches, where an
 * unlisted value still gets a phrase. A DIMSE status is looked up in the table of its command,
 * then in the general table, and finally reduced to the word for its class. Nothing here keeps
 * state, and the functions returning a char pointer hand out string literals, which callers must
 * not free.
 */
#include "ul/DicomCodes.h"

namespace {

// Requests and their responses differ only in the top bit of the command field.
constexpr uint16_t ResponseBit = 0x8000;
// Request values; compare a command field with these only after clearing ResponseBit.
constexpr uint16_t CStore = 0x0001;
constexpr uint16_t CFind = 0x0020;
constexpr uint16_t CMove = 0x0021;
constexpr uint16_t CEcho = 0x0030;

// Both ends are inclusive, so a single code has first equal to last.
struct StatusRange {
  uint16_t first;
  uint16_t last;
  const char* meaning;
};

// The same number can mean something else under another command: 0xB000 is a coercion here but a
// partly failed transfer in MoveStatuses. That is why each command has its own table.
constexpr StatusRange StoreStatuses[] = {
    {0xA700, 0xA7FF, "out of resources"},
    {0xA900, 0xA9FF, "data set does not match SOP class"},
    {0xC000, 0xCFFF, "cannot understand"},
    {0xB000, 0xB000, "coercion of data elements"},
    {0xB006, 0xB006, "elements discarded"},
    {0xB007, 0xB007, "data set does not match SOP class"},
};

constexpr StatusRange FindStatuses[] = {
    {0xA700, 0xA700, "out of resources"},
    {0xA900, 0xA900, "identifier does not match SOP class"},
    {0xC000, 0xCFFF, "unable to process"},
    {0xFE00, 0xFE00, "matching terminated"},
    {0xFF00, 0xFF00, "a match follows"},
    {0xFF01, 0xFF01, "a match follows; some optional keys were not supported"},
};

constexpr StatusRange MoveStatuses[] = {
    {0xA701, 0xA701, "out of resources, cannot count the matches"},
    {0xA702, 0xA702, "out of resources, cannot perform the sub-operations"},
    {0xA801, 0xA801, "move destination unknown"},
    {0xA900, 0xA900, "identifier does not match SOP class"},
    {0xC000, 0xCFFF, "unable to process"},
    {0xFE00, 0xFE00, "sub-operations terminated"},
    {0xB000, 0xB000, "sub-operations complete, one or more failed or warned"},
    {0xFF00, 0xFF00, "sub-operations continue"},
};

// Consulted only after the command's own table gave nothing, so an entry there would override one
// here.
constexpr StatusRange GeneralStatuses[] = {
    {0x0105, 0x0105, "no such attribute"},
    {0x0106, 0x0106, "invalid attribute value"},
    {0x0107, 0x0107, "attribute list error"},
    {0x0110, 0x0110, "processing failure"},
    {0x0111, 0x0111, "duplicate SOP instance"},
    {0x0112, 0x0112, "no such SOP instance"},
    {0x0116, 0x0116, "attribute value out of range"},
    {0x0117, 0x0117, "invalid object instance"},
    {0x0118, 0x0118, "no such SOP class"},
    {0x0119, 0x0119, "class-instance conflict"},
    {0x0122, 0x0122, "SOP class not supported"},
    {0x0124, 0x0124, "not authorised"},
    {0x0210, 0x0210, "duplicate invocation"},
    {0x0211, 0x0211, "unrecognised operation"},
    {0x0212, 0x0212, "mistyped argument"},
    {0x0213, 0x0213, "resource limitation"},
};

// The array reference lets N be deduced, so a table can grow without a count to update. The first
// matching range wins; the ranges within each table do not overlap, so their order is free. Null
// means no entry and tells StatusMeaning to try the next step.
template <size_t N>
const char* Lookup(const StatusRange (&table)[N], uint16_t status) {
  for (const StatusRange& range : table)
    if (status >= range.first && status <= range.last) return range.meaning;
  return nullptr;
}

}  // namespace

const char* RejectResultMeaning(uint8_t result) {
  switch (result) {
    case 1: return "permanent";
    case 2: return "transient";
    default: return "unknown result";
  }
}

const char* RejectSourceMeaning(uint8_t source) {
  switch (source) {
    case 1: return "service user";
    case 2: return "service provider (ACSE)";
    case 3: return "service provider (presentation)";
    default: return "unknown source";
  }
}

// A reason number has meaning only together with its source: reason 2 is an unsupported
// application context name from source 1, but an exceeded local limit from source 3.
const char* RejectReasonMeaning(uint8_t source, uint8_t reason) {
  switch (source) {
    case 1:
      switch (reason) {
        case 1: return "no reason given";
        case 2: return "application context name not supported";
        case 3: return "calling AE title not recognised";
        case 7: return "called AE title not recognised";
        default: return "reserved reason";
      }
    case 2:
      switch (reason) {
        case 1: return "no reason given";
        case 2: return "protocol version not supported";
        default: return "reserved reason";
      }
    case 3:
      switch (reason) {
        case 1: return "temporary congestion";
        case 2: return "local limit exceeded";
        default: return "reserved reason";
      }
    default: return "unknown reason";
  }
}

const char* AbortSourceMeaning(uint8_t source) {
  switch (source) {
    case 0: return "service user";
    case 2: return "service provider";
    case 1: return "reserved source";
    default: return "unknown source";
  }
}

// Only aborts from source 2, the service provider, carry a meaningful reason; for other sources
// the number is ignored.
const char* AbortReasonMeaning(uint8_t source, uint8_t reason) {
  if (source != 2) return "reason not significant";
  switch (reason) {
    case 0: return "reason not specified";
    case 1: return "unrecognised PDU";
    case 2: return "unexpected PDU";
    case 4: return "unrecognised PDU parameter";
    case 5: return "unexpected PDU parameter";
    case 6: return "invalid PDU parameter value";
    default: return "reserved reason";
  }
}

const char* ContextResultMeaning(uint8_t result) {
  switch (result) {
    case 0: return "accepted";
    case 1: return "rejected by the peer's application";
    case 2: return "no reason given";
    case 3: return "abstract syntax not supported";
    case 4: return "transfer syntaxes not supported";
    default: return "unknown result";
  }
}

// Failure is the fallback, so an unlisted code is never taken for success. 0x0107 and 0x0116 must
// be tested by value, since they are warnings among neighbours such as 0x0110 that are failures.
StatusClass ClassifyStatus(uint16_t status) {
  if (status == 0x0000) return StatusClass::Success;
  if (status == 0xFF00 || status == 0xFF01) return StatusClass::Pending;
  if (status == 0xFE00) return StatusClass::Cancel;
  if (status == 0x0001 || status == 0x0107 || status == 0x0116 || (status >= 0xB000 && status <= 0xBFFF))
    return StatusClass::Warning;
  return StatusClass::Failure;
}

const char* StatusClassWord(StatusClass statusClass) {
  switch (statusClass) {
    case StatusClass::Success: return "success";
    case StatusClass::Pending: return "pending";
    case StatusClass::Cancel: return "cancel";
    case StatusClass::Warning: return "warning";
    case StatusClass::Failure: return "failure";
  }
  // Reached only by a value outside the enumerators; it keeps the result non-null, which
  // StatusMeaning needs to build its string.
  return "failure";
}

// A response to C-STORE has field 0x8001, which masks to 0x0001 and selects StoreStatuses. Status
// 0xA712 then falls in 0xA700 to 0xA7FF, "out of resources", while 0xB123 is in neither table and
// ends as "warning".
std::string StatusMeaning(uint16_t commandField, uint16_t status) {
  const char* meaning = nullptr;
  switch (commandField & ~ResponseBit) {
    case CStore: meaning = Lookup(StoreStatuses, status); break;
    case CFind: meaning = Lookup(FindStatuses, status); break;
    case CMove: meaning = Lookup(MoveStatuses, status); break;
    // C-ECHO and other commands have no table of their own and go straight to the general one.
    default: break;
  }
  if (!meaning) meaning = Lookup(GeneralStatuses, status);
  if (!meaning) meaning = StatusClassWord(ClassifyStatus(status));
  return meaning;
}

const char* CommandName(uint16_t commandField) {
  switch (commandField & ~ResponseBit) {
    case CStore: return "C-STORE";
    case CFind: return "C-FIND";
    case CMove: return "C-MOVE";
    case CEcho: return "C-ECHO";
    default: return "DIMSE";
  }
}
