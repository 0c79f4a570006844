#pragma once
#include <atomic>
#include <cstdint>

/// The process-wide counter of presentation context and message identifiers.
/// Each draw is one atomic step: safe from any number of threads.
extern std::atomic<uint32_t> NextIdentifier;

/// Odd draw: the value made odd (plus 1 when even); the counter becomes that plus 1.
uint32_t DrawOddIdentifier();
/// Plain draw: the value itself; the counter becomes that plus 1.
uint32_t DrawPlainIdentifier();
