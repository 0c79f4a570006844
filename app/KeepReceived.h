#pragma once
#include <cstdint>
#include <string>

class CodecService;
class DICOMDataObject;
class PreparedFile;

// What the store servers do with a received instance when DICOM_STORE_DIR
// names a folder: write it there as <SOP Instance UID>.dcm and say so.

/// True for a UID of 1 to 64 digits and dots: the only text that becomes a file name.
bool IsFileNameUID(const std::string& text);

/// "524 800": the count with a blank between groups of three digits.
std::string GroupedCount(uint64_t count);

/// Writes data (emptied) as StoreDirectory/<SOP Instance UID>.dcm with SaveFile, in the syntax
/// it arrived in, and prints one "dicom: " line: what was stored, from which
/// calling title, and its size; or why nothing was. The status to answer:
/// 0x0000 stored, 0xC000 an instance UID that is not digits and dots, 0xA700
/// a file that could not be written. A file prepared in StoreDirectory
/// (PrepareKeptFile) is written and renamed instead of a new one.
uint16_t KeepReceived(CodecService& codec, DICOMDataObject& data, const char* callingTitle,
                      PreparedFile* prepared = nullptr);

/// Makes the next kept file ready in StoreDirectory while its data set is
/// still on its way, written ahead as far as the last kept file went: the
/// files of a series are mostly of one size. False when nothing was made.
bool PrepareKeptFile(PreparedFile& file);
