/*
 * Turns command line words into checked query keys, and those keys into identifier elements.
 * ParseQueryKeys splits a word at its first equals sign, finds the tag by number or keyword, takes
 * the VR from the dictionary and tests the value against one of two rule tables, text or binary
 * number. MakeQueryKeyVR picks the encoding by the same VR but does not test the value again, so
 * it relies on keys that passed the parser. The first bad word stops parsing, and the keys
 * accepted before it stay in the vector.
 */
#include "app/QueryKeys.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/RTC.h"
#include "model/VR.h"

namespace {

// What a text VR takes: the longest value (between backslashes) and its characters.
struct TextRule {
  const char* Letters;
  // Counted in bytes, so a character encoded in several bytes uses up more than one.
  size_t MaxLength;
  const char* Characters;  // null: any character but controls and the backslash
  const char* Shape;       // what the refusal line says the VR takes
  bool Multiple;           // values separated by backslashes
};

// Limits leave room for more than a single plain value: DA has 17 for two eight-digit dates and a
// hyphen, PN has 194 for three groups of 64 and two separators. Only length and characters are
// tested; Shape is just message text.
const TextRule TextRules[] = {
    {"AE", 16, nullptr, "at most 16 characters", true},
    {"AS", 4, "0123456789DWMY", "an age such as 042Y", true},
    {"CS", 16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _*?", "at most 16 capitals, digits, blanks or _", true},
    {"DA", 17, "0123456789-", "a date YYYYMMDD or a range of them", true},
    {"DS", 16, "0123456789+-.eE ", "a decimal number", true},
    {"DT", 53, "0123456789+-. ", "a date-time or a range of them", true},
    {"IS", 12, "0123456789+- ", "an integer", true},
    {"LO", 64, nullptr, "at most 64 characters", true},
    {"LT", 10240, nullptr, "at most 10240 characters", false},
    {"PN", 194, nullptr, "a person name of at most 64 characters a component group", true},
    {"SH", 16, nullptr, "at most 16 characters", true},
    {"ST", 1024, nullptr, "at most 1024 characters", false},
    {"TM", 28, "0123456789.:- ", "a time HHMMSS or a range of them", true},
    {"UC", 65534, nullptr, "characters", true},
    {"UI", 64, "0123456789.", "a UID of digits and dots, at most 64", true},
    {"UR", 65534, nullptr, "a URI", false},
    {"UT", 65534, nullptr, "characters", false},
};

// A binary number VR: its size and range; decimal values on the command line.
struct NumberRule {
  const char* Letters;
  unsigned Size;
  bool Float;
  // A double holds every 32-bit integer exactly, so one pair of bounds serves the integer and the
  // floating VRs.
  double Min, Max;
};

// The FL bounds lie just inside the range of a float, so the narrowing in PutNumber cannot
// overflow.
const NumberRule NumberRules[] = {
    {"US", 2, false, 0, 65535},           {"SS", 2, false, -32768, 32767},
    {"UL", 4, false, 0, 4294967295.0},    {"SL", 4, false, -2147483648.0, 2147483647.0},
    {"FL", 4, true, -3.4e38, 3.4e38},     {"FD", 8, true, -1.7e308, 1.7e308},
};

// The first letter sits in the high byte: 0x504E gives "PN". Code zero gives words that still read
// well in a message.
std::string Letters(uint16_t code) {
  if (!code) return "no VR";
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string TagText(uint16_t group, uint16_t element) {
  char text[16];
  std::snprintf(text, sizeof text, "(%04x,%04x)", group, element);
  return text;
}

// Reads exactly four characters and does not look at what follows; the caller has checked the
// length. "00a0" gives 160. On failure value holds the digits read so far.
bool ParseHex4(const char* text, uint16_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return true;
}

// The tag of a key name: gggg,eeee or a keyword of the dictionary.
bool FindTag(const std::string& name, RTC& dictionary, uint16_t& group, uint16_t& element) {
  // A nine-character name with a comma in the middle is read as a number only and never tried as a
  // keyword. Whether the dictionary knows that tag is left to the caller's type lookup.
  if (name.size() == 9 && name[4] == ',') return ParseHex4(name.c_str(), group) && ParseHex4(name.c_str() + 5, element);
  if (!dictionary.Table || name.empty()) return false;
  for (uint32_t i = 0; i < dictionary.Table->Count; ++i) {
    const _RTCElement& entry = dictionary.Table->Entries[i];
    // Keywords must match exactly, including case, and the first entry that matches wins.
    if (entry.Description && name == entry.Description) {
      group = entry.Group;
      element = entry.Element;
      return true;
    }
  }
  return false;
}

// The result points into the static table; null means the VR has no rule of this kind.
template <typename Rule, size_t N>
const Rule* RuleFor(const Rule (&rules)[N], const std::string& letters) {
  for (const Rule& rule : rules)
    if (letters == rule.Letters) return &rule;
  return nullptr;
}

// Empty pieces are kept: "1\2" gives "1" and "2", while "1\" gives "1" and an empty string. For a
// VR with a single value, a backslash is ordinary text.
std::vector<std::string> Values(const std::string& value, bool multiple) {
  std::vector<std::string> values;
  if (!multiple) return {value};
  size_t start = 0;
  for (;;) {
    size_t end = value.find('\\', start);
    values.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return values;
    start = end + 1;
  }
}

bool TextFits(const TextRule& rule, const std::string& value) {
  for (const std::string& one : Values(value, rule.Multiple)) {
    if (one.size() > rule.MaxLength) return false;
    // Read as unsigned so that bytes above 0x7F do not turn negative and fail as control
    // characters.
    for (unsigned char c : one) {
      if (c < 0x20 || c == 0x7F) return false;
      // strchr would also find the list's terminating zero, but a zero byte was already refused
      // above.
      if (rule.Characters && !std::strchr(rule.Characters, c)) return false;
    }
  }
  return true;
}

bool NumberFits(const NumberRule& rule, const std::string& value) {
  for (const std::string& one : Values(value, true)) {
    // An empty piece is refused here because a binary number has no encoding for a missing value.
    if (one.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // refuse a good number.
    errno = 0;
    double number = std::strtod(one.c_str(), &end);
    // The whole piece must be consumed. NaN needs the isfinite test because it passes both range
    // comparisons. For US, "65536" fails here and "1.5" fails at the next test.
    if (*end || errno || !std::isfinite(number) || number < rule.Min || number > rule.Max) return false;
    if (!rule.Float && number != std::floor(number)) return false;
  }
  return true;
}

// Why the value cannot go in the key's VR; empty when it can.
std::string ValueRefusal(const QueryKey& key) {
  const std::string letters = Letters(key.TypeCode);
  // Tested before the empty value, so a sequence is refused even as a return key; other VRs pass
  // without a value. The phrases returned continue the line that ParseQueryKeys begins with the
  // key's name and tag.
  if (letters == "SQ") return "is a sequence; sequences are not taken as query keys";
  if (key.Value.empty()) return "";
  if (const TextRule* rule = RuleFor(TextRules, letters)) {
    if (TextFits(*rule, key.Value)) return "";
    return std::string("takes ") + rule->Shape + " (" + letters + "), not \"" + key.Value + "\"";
  }
  if (const NumberRule* rule = RuleFor(NumberRules, letters)) {
    if (NumberFits(*rule, key.Value)) return "";
    return std::string("takes ") + (rule->Float ? "decimal numbers" : "integers") + " in the range of " + letters +
           ", not \"" + key.Value + "\"";
  }
  // Reached by a value for a VR in neither table, such as OB.
  return "is " + letters + " and takes no value here, only KEY alone as a return key";
}

void PutNumber(unsigned char* out, const NumberRule& rule, double number) {
  uint64_t bits = 0;
  if (rule.Float && rule.Size == 4) {
    float f = static_cast<float>(number);
    uint32_t b;
    std::memcpy(&b, &f, 4);
    bits = b;
  } else if (rule.Float) {
    std::memcpy(&bits, &number, 8);
  } else {
    // Going through int64_t keeps negative numbers defined and in two's complement: -2 as SS
    // becomes the bytes FE FF.
    bits = static_cast<uint64_t>(static_cast<int64_t>(number));
  }
  // Shifting makes the byte order independent of the host: 258 as US is written 02 01.
  for (unsigned i = 0; i < rule.Size; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace

bool ParseQueryKeys(int count, char** words, RTC& dictionary, std::vector<QueryKey>& keys, std::string& error) {
  keys.clear();
  for (int k = FirstQueryKeyWord; words && k < count; ++k) {
    const std::string word = words[k] ? words[k] : "";
    if (word.empty()) continue;
    // Only the first equals sign separates, so a value may contain more. Without one, substr takes
    // the whole word as the name; "KEY=" means the same as "KEY".
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    QueryKey key;
    if (equals != std::string::npos) key.Value = word.substr(equals + 1);
    // The type lookup runs only once a tag was found, and a type code of zero counts as unknown.
    if (!FindTag(name, dictionary, key.Group, key.Element) ||
        !(key.TypeCode = dictionary.LookupType(key.Group, key.Element, nullptr))) {
      error = "query key \"" + name + "\" is not in the data dictionary (a keyword such as PatientName, or gggg,eeee)";
      return false;
    }
    const std::string shown = name + " " + TagText(key.Group, key.Element);
    if (key.Group == 0x0000 || key.Group == 0x0002 || key.Element == 0x0000) {
      error = "query key " + shown + " is a command, file meta or group length element, not an identifier key";
      return false;
    }
    if (std::string why = ValueRefusal(key); !why.empty()) {
      error = "query key " + shown + " " + why;
      return false;
    }
    // The list never holds a tag twice, so one erase is enough; the loop must stop there because
    // erase invalidates the iterator. The new key goes to the end, not to the old position.
    for (auto it = keys.begin(); it != keys.end(); ++it)
      if (it->Group == key.Group && it->Element == key.Element) {
        keys.erase(it);
        break;
      }
    keys.push_back(key);
  }
  return true;
}

VR* MakeQueryKeyVR(const QueryKey& key) {
  const std::string letters = Letters(key.TypeCode);
  if (key.Value.empty()) return new VR(key.Group, key.Element, 0, nullptr, false);
  if (letters == "UI") return NewUIDVR(key.Group, key.Element, key.Value.c_str());
  if (const NumberRule* rule = RuleFor(NumberRules, letters)) {
    std::vector<std::string> values = Values(key.Value, true);
    auto* vr = new VR(key.Group, key.Element, static_cast<uint32_t>(values.size() * rule->Size), true);
    if (!vr->Data) return vr;
    auto* out = static_cast<unsigned char*>(vr->Data);
    // NumberFits accepted these same pieces, so the conversion is not checked again. "1\2" as US
    // fills four bytes: 01 00 02 00.
    for (size_t i = 0; i < values.size(); ++i) PutNumber(out + i * rule->Size, *rule, std::strtod(values[i].c_str(), nullptr));
    return vr;
  }
  return NewTextVR(key.Group, key.Element, key.Value.c_str());
}
