#pragma once
#include <cstdint>

// The DIMSE numbers the library and its users put into command sets and read
// back from them, by name: command fields (0000,0100), data set types
// (0000,0800), priorities (0000,0700) and the statuses (0000,0900) the library
// itself sends or judges. What a status means in words: ul/DicomCodes.h.

/// Command Field (0000,0100) values.
enum DimseCommandField : uint16_t {
  CommandCStoreRQ = 0x0001,
  CommandCStoreRSP = 0x8001,
  CommandCFindRQ = 0x0020,
  CommandCFindRSP = 0x8020,
  CommandCMoveRQ = 0x0021,
  CommandCMoveRSP = 0x8021,
  CommandCEchoRQ = 0x0030,
  CommandCEchoRSP = 0x8030,
  CommandCCancelRQ = 0x0FFF,
};

/// Command Data Set Type (0000,0800): 0x0101 says no data set follows; any
/// other value says one does (the library sends 0x0102).
enum DimseDataSetType : uint16_t {
  DataSetPresent = 0x0102,
  NoDataSet = 0x0101,
};

/// Priority (0000,0700).
enum DimsePriority : uint16_t {
  PriorityMedium = 0x0000,
  PriorityHigh = 0x0001,
  PriorityLow = 0x0002,
};

/// Status (0000,0900) values the library sends or judges.
enum DimseStatus : uint16_t {
  StatusSuccess = 0x0000,
  StatusPending = 0xFF00,
  StatusPendingWarning = 0xFF01,       ///< pending; some optional keys were not supported
  StatusCancel = 0xFE00,
  StatusOutOfResources = 0xA700,       ///< C-STORE and C-FIND refusal
  StatusDataSetMismatch = 0xA900,      ///< data set does not match the SOP class
  StatusCannotUnderstand = 0xC000,
  StatusWarningCoercion = 0xB000,
  StatusSOPClassNotSupported = 0x0122,
  StatusProcessingFailure = 0x0110,
};
