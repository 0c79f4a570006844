/*
 * Turns a dictionary file into a table of tags and answers lookups of a tag's type code and
 * description from it. LoadDictionary tells the two file forms apart by the first line, parses
 * text entries itself and hands a binary file to LoadBinaryDictionary; both set Table only once
 * the new table is filled. Keys and Entries are parallel arrays, so one index serves both. FindKey
 * needs ascending keys: text entries are sorted after loading, while binary keys stay in file
 * order and have to be ascending already.
 */
#include "model/RTC.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "model/Array.h"
#include "model/ReportError.h"
#include "model/VR.h"

namespace {

// Lines are read with this limit; a longer line comes in pieces, each a line.
constexpr int kLineLimit = 1019;
constexpr size_t kBinaryHeaderSize = 1024;
// The header fields the binary loader uses end here.
constexpr size_t kBinaryHeaderUsed = 40;
constexpr size_t kBinaryRecordSize = 12;

/// Value of one hexadecimal digit; other characters count as their code minus '0'.
unsigned HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return static_cast<unsigned char>(c - '0');
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// Four digit positions as one 16-bit number.
uint16_t Hex4(const char* text) {
  // Each digit moves the earlier ones up by four bits: "0020" gives 0, 0, 2, then 32. No
  // terminator is looked for, so the caller has to make sure that four characters are there.
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) value = (value * 16 + HexDigit(text[i])) & 0xFFFF;
  return static_cast<uint16_t>(value);
}

// The first letter goes into the high byte whatever the host's byte order: "UI" gives 0x5549.
uint16_t TypeCodeFrom(const char* letters) {
  return static_cast<uint16_t>((static_cast<unsigned char>(letters[0]) << 8) |
                               static_cast<unsigned char>(letters[1]));
}

// The text need not end in a NUL, since length alone decides what is copied. The copy comes from
// malloc and has to be released with free, not delete.
char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Quotes count as separators, so a quoted VR such as "UI" is read as its two bare letters.
bool IsSeparator(int c) { return c == ' ' || c == ',' || c == '\'' || c == '"'; }

/// Characters of a brace-style entry. At the end of the line text the next line
/// is read into the same buffer and scanning goes on at its start.
class EntryScanner {
 public:
  EntryScanner(FILE* file, char* line) : file_(file), line_(line) {}

  /// The current character, or -1 when the file ends inside the entry.
  int Peek() {
    // The buffer is the one LoadDictionary reads into, so after an entry of several lines the
    // caller goes on behind the last of them. The loop repeats for a line that begins with a NUL
    // byte.
    while (line_[pos_] == '\0') {
      if (std::fgets(line_, kLineLimit + 1, file_) == nullptr) return -1;
      pos_ = 0;
    }
    return static_cast<unsigned char>(line_[pos_]);
  }
  void Advance() { ++pos_; }
  void SetPosition(size_t pos) { pos_ = pos; }

  /// Skips separators; false at the end of the file.
  bool SkipSeparators() {
    int c;
    while ((c = Peek()) >= 0 && IsSeparator(c)) Advance();
    return c >= 0;
  }
  /// Reads up to the next separator; false at the end of the file.
  bool ReadField(std::string& field) {
    field.clear();
    int c;
    while ((c = Peek()) >= 0 && !IsSeparator(c)) {
      field.push_back(static_cast<char>(c));
      Advance();
    }
    return c >= 0;
  }
  /// Reads up to the next double quote; a backslash takes the next character literally.
  bool ReadDescription(std::string& text) {
    text.clear();
    for (;;) {
      int c = Peek();
      if (c < 0) return false;
      Advance();
      if (c == '"') return true;
      if (c == '\\') {
        c = Peek();
        if (c < 0) return false;
        Advance();
      }
      text.push_back(static_cast<char>(c));
    }
  }

 private:
  FILE* file_;
  char* line_;
  size_t pos_ = 0;
};

/// Brace style: {group, element, "VR", "description"}. False when the file ends first.
bool ParseBraceEntry(FILE* file, char* line, bool loadDescriptions, _RTCElement& entry) {
  EntryScanner scan(file, line);
  // Position 0 holds the brace. From {0x0008, 0x0016, "UI", "SOP Class UID"} the fields come out
  // as 0x0008, 0x0016, UI and then the description, which may hold spaces and commas because only
  // a double quote ends it.
  scan.SetPosition(1);
  std::string field;
  if (!scan.SkipSeparators() || !scan.ReadField(field)) return false;
  entry.Group = RTC::ParseNumber(field.c_str());
  if (!scan.SkipSeparators() || !scan.ReadField(field)) return false;
  entry.Element = RTC::ParseNumber(field.c_str());
  if (!scan.SkipSeparators() || !scan.ReadField(field)) return false;
  entry.TypeCode = field.size() >= 2 ? TypeCodeFrom(field.c_str()) : 0;
  if (!scan.SkipSeparators() || !scan.ReadDescription(field)) return false;
  // The text is copied last, when nothing can fail the entry any more, so a false return leaves no
  // memory to free. If the copy itself fails, the entry is kept without a description.
  entry.Description = nullptr;
  if (loadDescriptions) entry.Description = CopyText(field.data(), field.size());
  return true;
}

/// Parenthesis style: (gggg,eeee) ... VR="xx" ... Keyword="text". False when no entry.
bool ParseParenthesisEntry(const char* line, bool loadDescriptions, _RTCElement& entry) {
  size_t length = std::strlen(line);
  if (length < 5) return false;
  entry.Group = Hex4(line + 1);
  // Skips whatever stands between the numbers. In (0010,0020) the comma is at 5, the element is
  // read from 6 and the search for the VR starts at 10. As length is at least 5, pos never passes
  // it and the subtraction below cannot wrap.
  size_t pos = 5;
  while (pos < length && !IsHexDigit(static_cast<unsigned char>(line[pos]))) ++pos;
  if (length - pos < 4) return false;
  entry.Element = Hex4(line + pos);
  pos += 4;
  const char* vr = std::strstr(line + pos, "VR=\"");
  if (vr == nullptr) return false;
  vr += 4;
  if (vr[0] == '\0' || vr[1] == '\0') return false;
  entry.TypeCode = TypeCodeFrom(vr);
  entry.Description = nullptr;
  if (!loadDescriptions) return true;
  // The keyword is looked for only behind the VR. An entry without one, or with its closing quote
  // missing, still counts and has a null description.
  const char* keyword = std::strstr(vr, "Keyword=\"");
  if (keyword == nullptr) return true;
  keyword += 9;
  const char* end = std::strchr(keyword, '"');
  if (end != nullptr) entry.Description = CopyText(keyword, static_cast<size_t>(end - keyword));
  return true;
}

// Needed only while the collected entries are the sole holders of their texts; once they are added
// to a table, the same pointers belong to that table.
void FreeDescriptions(Array<_RTCElement>& entries) {
  for (unsigned i = 0; i < entries.GetSize(); ++i) std::free(entries.Get(i).Description);
}

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters: 20
// 00 10 00 gives 0x00100020.
uint32_t ReadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadLE16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

/// Reads size bytes at offset; false when the file holds fewer.
bool ReadAt(FILE* file, uint32_t offset, void* into, size_t size) {
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(into, 1, size, file) == size;
}

/// Frees the texts and the table of a load that is not installed.
void DiscardTable(KeyedArray* table) {
  // The KeyedArray destructor does not free the texts, so this has to come before the delete.
  // ReleaseTable takes the same way for the installed table.
  for (uint32_t i = 0; i < table->Count; ++i) std::free(table->Entries[i].Description);
  delete table;
}

}  // namespace

// A failed allocation throws nothing: the pointer stays null and callers have to test Entries and
// Keys before use. Without Entries the capacity drops to 0, so Add refuses everything.
KeyedArray::KeyedArray(uint32_t capacity, bool withKeys) : Capacity(capacity) {
  Entries = new (std::nothrow) _RTCElement[capacity];
  if (withKeys) Keys = new (std::nothrow) uint32_t[capacity];
  if (Entries == nullptr) Capacity = 0;
}

KeyedArray::~KeyedArray() {
  delete[] Keys;
  delete[] Entries;
}

// Copies the description pointer, not the text, so the table's copy becomes the one to free. A
// full table refuses the entry and leaves it with the caller.
bool KeyedArray::Add(uint32_t key, const _RTCElement& entry) {
  if (Count >= Capacity) return false;
  if (Keys != nullptr) Keys[Count] = key;
  Entries[Count] = entry;
  ++Count;
  return true;
}

RTC::RTC(bool loadDescriptions, const char* fileName) : LoadDescriptions(loadDescriptions) {
  // A file asked for by name that gives nothing is reported here; LoadDictionary
  // stays silent, since the tool tries several places and a missing one is normal.
  if (!fileName || LoadDictionary(fileName)) return;
  // The failed load does not say why it failed, so the file is opened once more: if that works,
  // its content was the reason, otherwise errno tells the cause. Clearing errno first keeps an
  // older value out of the report.
  errno = 0;
  if (FILE* file = std::fopen(fileName, "r")) {
    std::fclose(file);
    ReportError(2, "RTC: the dictionary file holds no entries or is a damaged binary form\n", 0);
  } else {
    ReportError(2, "RTC: the dictionary file cannot be opened (errno %d)\n", errno);
  }
}

RTC::~RTC() { ReleaseTable(); }

// Masking at each step gives the value modulo 65536 without overflow: "70000" becomes 4464 and
// "0x12345" becomes 0x2345. Decimal text ends at the first character that is no digit, and text
// without digits gives 0.
uint16_t RTC::ParseNumber(const char* text) {
  size_t length = std::strlen(text);
  unsigned value = 0;
  if (length > 2 && (text[1] == 'x' || text[1] == 'X')) {
    for (size_t i = 2; i < length; ++i)
      value = (value * 16 + HexDigit(static_cast<unsigned char>(text[i]))) & 0xFFFF;
    return static_cast<uint16_t>(value);
  }
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  for (; *p >= '0' && *p <= '9'; ++p)
    value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFF;
  return static_cast<uint16_t>(value);
}

bool RTC::LoadDictionary(const char* fileName) {
  if (fileName == nullptr) return false;
  FILE* file = std::fopen(fileName, "r");
  if (file == nullptr) return false;
  char line[kLineLimit + 1];
  if (std::fgets(line, sizeof line, file) == nullptr) {
    std::fclose(file);
    return false;
  }
  if (std::strncmp(line, "#!BinRTC", 8) == 0) {
    std::fclose(file);
    return LoadBinaryDictionary(fileName);
  }

  Array<_RTCElement> collected;
  bool more = true;
  // The first line was already read to look for the binary mark and may itself be an entry, so it
  // is parsed before the next read. Lines that start with neither bracket are passed over, as is
  // anything behind an entry on its line.
  while (more) {
    _RTCElement entry;
    if (line[0] == '{') {
      // An entry still open at the end of the file is dropped.
      if (ParseBraceEntry(file, line, LoadDescriptions != 0, entry)) collected.Add(entry);
    } else if (line[0] == '(') {
      if (ParseParenthesisEntry(line, LoadDescriptions != 0, entry)) collected.Add(entry);
    }
    more = std::fgets(line, sizeof line, file) != nullptr;
  }
  std::fclose(file);
  if (collected.GetSize() == 0) return false;

  ReleaseTable();
  auto* table = new (std::nothrow) KeyedArray(collected.GetSize(), true);
  if (table == nullptr || table->Keys == nullptr || table->Entries == nullptr) {
    delete table;
    FreeDescriptions(collected);
    return false;
  }
  for (unsigned i = 0; i < collected.GetSize(); ++i) {
    const _RTCElement& entry = collected.Get(i);
    table->Add((static_cast<uint32_t>(entry.Group) << 16) | entry.Element, entry);
  }
  Table = table;
  // Entries may stand in the file in any order, but FindKey finds them reliably only in ascending
  // order.
  SortTable();
  return true;
}

bool RTC::LoadBinaryDictionary(const char* fileName) {
  if (fileName == nullptr) return false;
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return false;
  KeyedArray* table = nullptr;
  bool ok = false;
  // Runs once; each break leads to the shared cleanup below with ok still false, so the file is
  // closed and a partly filled table discarded in one place.
  do {
    if (std::fseek(file, 0, SEEK_END) != 0) break;
    long end = std::ftell(file);
    if (end < static_cast<long>(kBinaryHeaderUsed)) break;
    const uint64_t fileSize = static_cast<uint64_t>(end);

    // Zero-filled because a file may be shorter than the full header; 40 bytes are enough for the
    // fields read below.
    unsigned char header[kBinaryHeaderSize] = {};
    size_t headerSize = fileSize < kBinaryHeaderSize ? static_cast<size_t>(fileSize)
                                                     : kBinaryHeaderSize;
    if (!ReadAt(file, 0, header, headerSize)) break;
    const uint32_t count = ReadLE32(header + 12);
    const uint32_t keyOffset = ReadLE32(header + 16), keySize = ReadLE32(header + 20);
    const uint32_t recordOffset = ReadLE32(header + 24), recordSize = ReadLE32(header + 28);
    const uint32_t stringOffset = ReadLE32(header + 32), stringSize = ReadLE32(header + 36);

    // Bounding the counts by the file size first keeps a damaged header from asking for huge
    // allocations.
    if (count > fileSize || keySize > fileSize || recordSize > fileSize ||
        stringSize > fileSize)
      break;
    // Three entries need exactly 12 key bytes and at least 36 record bytes. The product is taken
    // in 64 bits, since in 32 bits a count of 0x40000001 would wrap to 4.
    if (keySize != 4ull * count || recordSize < kBinaryRecordSize * count) break;
    // Every block has to lie inside the file.
    if (uint64_t{keyOffset} + keySize > fileSize ||
        uint64_t{recordOffset} + recordSize > fileSize)
      break;
    if (stringOffset != 0 && uint64_t{stringOffset} + stringSize > fileSize) break;

    table = new (std::nothrow) KeyedArray(count, true);
    if (table == nullptr || table->Keys == nullptr || table->Entries == nullptr) break;
    std::string block(keySize, '\0');
    if (!ReadAt(file, keyOffset, block.data(), keySize)) break;
    for (uint32_t i = 0; i < count; ++i)
      table->Keys[i] = ReadLE32(reinterpret_cast<const unsigned char*>(block.data()) + 4 * i);
    // Set before any text is copied, because DiscardTable frees only the first Count descriptions
    // when a later step fails.
    table->Count = count;

    block.assign(size_t{kBinaryRecordSize} * count, '\0');
    if (!ReadAt(file, recordOffset, block.data(), block.size())) break;
    for (uint32_t i = 0; i < count; ++i) {
      const auto* record = reinterpret_cast<const unsigned char*>(block.data()) + 12 * i;
      _RTCElement& entry = table->Entries[i];
      entry.Group = ReadLE16(record);
      entry.Element = ReadLE16(record + 2);
      entry.TypeCode = ReadLE16(record + 4);
      entry.Description = nullptr;
    }

    bool stringsOk = true;
    if (LoadDescriptions && stringOffset != 0) {
      block.assign(stringSize, '\0');
      if (!ReadAt(file, stringOffset, block.data(), stringSize)) break;
      // A last string without its NUL ends at the end of the block.
      size_t pos = 0;
      // The texts belong to the entries by position, and an empty one still uses up its place: A,
      // NUL, NUL, B, NUL gives entry 0 "A", entry 1 nothing and entry 2 "B". Entries past the end
      // of the block keep null.
      for (uint32_t i = 0; i < count && pos < block.size(); ++i) {
        size_t stop = block.find('\0', pos);
        if (stop == std::string::npos) stop = block.size();
        if (stop > pos) {
          table->Entries[i].Description = CopyText(block.data() + pos, stop - pos);
          if (table->Entries[i].Description == nullptr) stringsOk = false;
        }
        pos = stop + 1;
      }
    }
    ok = stringsOk;
  } while (false);
  std::fclose(file);
  if (!ok) {
    if (table != nullptr) DiscardTable(table);
    return false;
  }
  // The old table goes only now, so a binary file refused above leaves the dictionary as it was.
  ReleaseTable();
  Table = table;
  return true;
}

uint16_t RTC::LookupType(uint16_t group, uint16_t element, char* description) {
  // Emptied first, so a caller's buffer holds a valid text even when the tag is unknown or has no
  // description.
  if (description != nullptr) description[0] = '\0';
  int index = FindKey((static_cast<uint32_t>(group) << 16) | element);
  if (index < 0) return 0;
  const _RTCElement& entry = Table->Entries[index];
  if (description != nullptr && entry.Description != nullptr) {
    // At most 255 characters are taken, which leaves room for the NUL in a buffer of 256.
    size_t length = strnlen(entry.Description, 255);
    std::memcpy(description, entry.Description, length);
    description[length] = '\0';
  }
  return entry.TypeCode;
}

bool RTC::ApplyType(VR* vr) {
  if (vr == nullptr) return false;
  int index = FindKey((static_cast<uint32_t>(vr->Group) << 16) | vr->Element);
  if (index < 0) return false;
  uint16_t code = Table->Entries[index].TypeCode;
  if (code == 0) return false;
  // A type the element already has wins over the dictionary's; the result is true either way, as
  // it tells that the dictionary knows a type.
  if (vr->TypeCode == 0) vr->TypeCode = code;
  return true;
}

bool RTC::ReleaseTable() {
  if (Table != nullptr) {
    DiscardTable(Table);
    Table = nullptr;
  }
  return true;
}

bool RTC::SortTable() {
  if (Table == nullptr || Table->Keys == nullptr) return false;
  using Pair = FixedArrayElement<unsigned int, _RTCElement>;
  PQueue<Pair> heap;
  // Key and entry travel through the heap as one pair, which keeps the two arrays in step when
  // they are written back.
  for (uint32_t i = 0; i < Table->Count; ++i) heap.Push(Pair{Table->Keys[i], Table->Entries[i]});
  for (uint32_t i = 0; heap.GetSize() > 0; ++i) {
    const Pair& next = heap.Pop();
    Table->Keys[i] = next.Key;
    Table->Entries[i] = next.Value;
  }
  return true;
}

// With 10 keys and the wanted one at index 8, the probes go 5, 9, 7, 8 with steps 4, 2, 1. With
// duplicate keys, whichever the search meets first is returned.
int RTC::FindKey(uint32_t key) {
  if (Table == nullptr || Table->Keys == nullptr || Table->Count == 0) return -1;
  const uint32_t* keys = Table->Keys;
  const int64_t n = Table->Count;
  int64_t i = n / 2;
  int64_t step = i - 1;
  // Probe with a halving step; a move outside the table settles on the last key.
  while (keys[i] != key) {
    i = keys[i] > key ? i - step : i + step;
    if (i < 0 || i >= n) {
      i = n - 1;
      break;
    }
    if (i == 0 || step == 0) break;
    step /= 2;
  }
  if (keys[i] == key) return static_cast<int>(i);
  // The halving may stop beside the key, so the neighbours are walked towards it until the keys
  // pass it; only then is it known to be missing.
  if (keys[i] < key) {
    for (++i; i < n && keys[i] <= key; ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }
  for (--i; i >= 0 && keys[i] >= key; --i)
    if (keys[i] == key) return static_cast<int>(i);
  return -1;
}
