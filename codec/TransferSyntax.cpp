/*
 * Maps transfer syntax UIDs to the mode their data sets are encoded in, and modes to a byte order.
 * Lookups give a row number, and callers also draw meaning from a row's position.
 */
#include <cstring>

#include "codec/CodecService.h"

// The order matters: rows 0 to 2 are the uncompressed syntaxes, and PixelSyntax.cpp takes row 3
// onwards as compressed. New compressed syntaxes go before the null row, which ends the search,
// and the size 27 counts that row too.
const TransferSyntaxRow TransferSyntaxTable[27] = {
    {"1.2.840.10008.1.2", ImplicitLittle},
    {"1.2.840.10008.1.2.1", ExplicitLittle},
    {"1.2.840.10008.1.2.2", ExplicitBig},
    {"1.2.840.10008.1.2.5", ExplicitLittle},
    {"1.2.840.10008.1.2.4.50", ExplicitLittle},
    {"1.2.840.10008.1.2.4.51", ExplicitLittle},
    {"1.2.840.10008.1.2.4.52", ExplicitLittle},
    {"1.2.840.10008.1.2.4.53", ExplicitLittle},
    {"1.2.840.10008.1.2.4.54", ExplicitLittle},
    {"1.2.840.10008.1.2.4.55", ExplicitLittle},
    {"1.2.840.10008.1.2.4.56", ExplicitLittle},
    {"1.2.840.10008.1.2.4.57", ExplicitLittle},
    {"1.2.840.10008.1.2.4.58", ExplicitLittle},
    {"1.2.840.10008.1.2.4.59", ExplicitLittle},
    {"1.2.840.10008.1.2.4.60", ExplicitLittle},
    {"1.2.840.10008.1.2.4.61", ExplicitLittle},
    {"1.2.840.10008.1.2.4.62", ExplicitLittle},
    {"1.2.840.10008.1.2.4.63", ExplicitLittle},
    {"1.2.840.10008.1.2.4.64", ExplicitLittle},
    {"1.2.840.10008.1.2.4.65", ExplicitLittle},
    {"1.2.840.10008.1.2.4.66", ExplicitLittle},
    {"1.2.840.10008.1.2.4.70", ExplicitLittle},
    {"1.2.840.10008.1.2.4.80", ExplicitLittle},
    {"1.2.840.10008.1.2.4.81", ExplicitLittle},
    {"1.2.840.10008.1.2.4.90", ExplicitLittle},
    {"1.2.840.10008.1.2.4.91", ExplicitLittle},
    {nullptr, 0},
};

int FindTransferSyntaxRow(const char* text) {
  if (!text) return -1;
  // The whole string must match, since the first UID is a prefix of the others.
  for (int row = 0; TransferSyntaxTable[row].UID; ++row)
    if (std::strcmp(TransferSyntaxTable[row].UID, text) == 0) return row;
  return -1;
}

ByteOrder ByteOrderOfMode(int mode) {
  // Any mode other than the two little-endian ones gives BigEndian, even an unknown one.
  return (mode == ImplicitLittle || mode == ExplicitLittle) ? LittleEndian : BigEndian;
}
