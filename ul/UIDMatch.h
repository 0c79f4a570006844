#pragma once

#include "model/UID.h"

// How the service matches a UID from a message against a context's abstract
// syntax: peers pad a UID value to even length with a NUL or, against the
// standard but often, a blank, while the association names it unpadded.

/// The UID's text up to its first NUL, without trailing blanks.
UID WithoutPad(const UID& uid);
/// True when both UIDs are the same text once their pads are dropped.
bool SameUID(const UID& a, const UID& b);
