#pragma once
#include <cstdint>

class VR;
class DICOMObject;

/// Prints one element line: tag, length, dictionary type and name, value.
int PrintVR(VR* vr);
/// Prints a short rendering of a value by its type code; "(null)" without data.
int PrintValue(uint32_t length, const void* data, uint16_t typeCode);
/// 1 when the first 16 bytes (position 0 excepted) look like text.
int IsPrintable(uint32_t length, const void* data);
/// Prints and destroys every element, items indented one tab deeper.
int PrintObject(DICOMObject* object, int depth = 0);
/// Prints every element and leaves the object holding the same elements.
int DumpObject(DICOMObject* object);
/// The identity the clients print for an element: the low 32 bits of its address.
uint32_t ElementIdentity(const VR* vr);
