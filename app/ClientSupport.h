#pragma once
#include <cstdint>
#include <initializer_list>

class PDU_Service;
class VR;

// Pieces the echo, query and move clients share.

/// Prints to stderr after flushing stdout, so a terminal shows both streams in order.
void Progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Stores a 2-byte value least significant byte first.
void PutUInt16(unsigned char (&field)[2], uint16_t value);

/// An element that refers to data it does not own.
VR* Refer(uint16_t group, uint16_t element, const void* data, uint32_t length);

/// Sets the titles from the settings, the application context and the abstract syntaxes, in order.
void ProposeAssociation(PDU_Service& service, std::initializer_list<const char*> abstractSyntaxes);

/// Prints the result, source and reason of the peer's rejection.
void ReportRejection(PDU_Service& service);
