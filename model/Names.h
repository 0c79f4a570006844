/*
 * Gives compile-time constants for DICOM identifiers: the UIDs are null-terminated character
 * arrays and the tags are pairs of 16-bit numbers. Nothing here runs or holds state, and inline
 * constexpr lets several sources include the constants without clashing at link time. Compare a
 * UID by its characters, since == on two arrays compares addresses; Tag defines no comparison, so
 * compare group and element separately.
 */
#pragma once
#include <cstdint>

// The UIDs and tags programs name most, so that nobody types them from the
// standard: SOP classes and transfer syntaxes as texts, tags as numbers.
// Statuses and command fields by name: ul/DimseConstants.h.

namespace uid {
inline constexpr char ApplicationContext[] = "1.2.840.10008.3.1.1.1";
// SOP classes
inline constexpr char Verification[] = "1.2.840.10008.1.1";
// In these four texts the next to last number tells the root, 1 for patient and 2 for study, and
// the last one the service, 1 for find and 2 for move.
inline constexpr char PatientRootFind[] = "1.2.840.10008.5.1.4.1.2.1.1";
inline constexpr char PatientRootMove[] = "1.2.840.10008.5.1.4.1.2.1.2";
inline constexpr char StudyRootFind[] = "1.2.840.10008.5.1.4.1.2.2.1";
inline constexpr char StudyRootMove[] = "1.2.840.10008.5.1.4.1.2.2.2";
inline constexpr char CTImageStorage[] = "1.2.840.10008.5.1.4.1.1.2";
inline constexpr char MRImageStorage[] = "1.2.840.10008.5.1.4.1.1.4";
inline constexpr char SecondaryCaptureImageStorage[] = "1.2.840.10008.5.1.4.1.1.7";
inline constexpr char DigitalXRayImageStorage[] = "1.2.840.10008.5.1.4.1.1.1.1";
inline constexpr char UltrasoundImageStorage[] = "1.2.840.10008.5.1.4.1.1.6.1";
// transfer syntaxes
inline constexpr char ImplicitVRLittleEndian[] = "1.2.840.10008.1.2";
// The implicit VR text above is a prefix of this one and of the other syntaxes below, so a
// comparison has to cover the whole length.
inline constexpr char ExplicitVRLittleEndian[] = "1.2.840.10008.1.2.1";
inline constexpr char ExplicitVRBigEndian[] = "1.2.840.10008.1.2.2";
inline constexpr char RLELossless[] = "1.2.840.10008.1.2.5";
inline constexpr char JPEGBaseline[] = "1.2.840.10008.1.2.4.50";
inline constexpr char JPEGLossless[] = "1.2.840.10008.1.2.4.70";
inline constexpr char JPEG2000Lossless[] = "1.2.840.10008.1.2.4.90";
}  // namespace uid

/// A tag: group and element.
struct Tag {
  // Group has to stay first, because the constants below are filled by position. RTC looks such a
  // pair up as group * 65536 + element: {0x0010, 0x0020} becomes 0x00100020.
  uint16_t Group;
  uint16_t Element;
};

namespace tag {
inline constexpr Tag TransferSyntaxUID{0x0002, 0x0010};
inline constexpr Tag SOPClassUID{0x0008, 0x0016};
inline constexpr Tag SOPInstanceUID{0x0008, 0x0018};
inline constexpr Tag StudyDate{0x0008, 0x0020};
inline constexpr Tag AccessionNumber{0x0008, 0x0050};
inline constexpr Tag QueryRetrieveLevel{0x0008, 0x0052};
inline constexpr Tag Modality{0x0008, 0x0060};
inline constexpr Tag StudyDescription{0x0008, 0x1030};
inline constexpr Tag PatientName{0x0010, 0x0010};
inline constexpr Tag PatientID{0x0010, 0x0020};
inline constexpr Tag PatientBirthDate{0x0010, 0x0030};
inline constexpr Tag StudyInstanceUID{0x0020, 0x000D};
inline constexpr Tag SeriesInstanceUID{0x0020, 0x000E};
inline constexpr Tag StudyID{0x0020, 0x0010};
inline constexpr Tag SeriesNumber{0x0020, 0x0011};
inline constexpr Tag InstanceNumber{0x0020, 0x0013};
inline constexpr Tag Rows{0x0028, 0x0010};
inline constexpr Tag Columns{0x0028, 0x0011};
inline constexpr Tag BitsAllocated{0x0028, 0x0100};
inline constexpr Tag PixelData{0x7FE0, 0x0010};
// command set elements
inline constexpr Tag AffectedSOPClassUID{0x0000, 0x0002};
inline constexpr Tag CommandField{0x0000, 0x0100};
inline constexpr Tag MessageID{0x0000, 0x0110};
// A response carries the request's MessageID here, which lets the requester match the two.
inline constexpr Tag MessageIDBeingRespondedTo{0x0000, 0x0120};
inline constexpr Tag Status{0x0000, 0x0900};
inline constexpr Tag ErrorComment{0x0000, 0x0902};
inline constexpr Tag AffectedSOPInstanceUID{0x0000, 0x1000};
}  // namespace tag
