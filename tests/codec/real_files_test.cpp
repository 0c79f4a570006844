// Real files made by DCMTK (dump2dcm, img2dcm, dcmconv in each transfer syntax)
// and by pydicom, loaded with LoadFile and checked element by element (tag,
// length, letters, value bytes, nesting) against dcmdump's view of each file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codec/CodecService.h"
#include "tests/support/TextFixtures.h"

namespace fs = std::filesystem;

namespace {

using fixture::Output;

/// One element as dcmdump shows it, or as LoadFile built it.
struct Node {
  uint16_t Group = 0, Element = 0;
  std::string Letters;      // dcmdump's VR; ours when the element has a type code
  long Length = -1;         // -1: undefined length
  std::string Value;        // dcmdump's value text
  std::vector<uint8_t> Bytes;  // our value bytes
  std::deque<std::deque<Node>> Items;
};

/// Element lines of `dcmdump +L -Un`, nested by their indentation; group
/// lengths and delimiters left out (the data set never holds them).
std::deque<Node> ParseDump(const std::string& text) {
  std::deque<Node> top;
  std::vector<std::deque<Node>*> level{&top};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t indent = line.find('(');
    if (indent == std::string::npos || line.find_first_not_of(' ') != indent) continue;
    size_t depth = indent / 2;
    Node node;
    unsigned g, e;
    if (std::sscanf(line.c_str() + indent, "(%4x,%4x)", &g, &e) != 2) continue;
    node.Group = uint16_t(g);
    node.Element = uint16_t(e);
    node.Letters = line.substr(indent + 12, 2);
    size_t hash = line.rfind('#');
    std::string value = line.substr(indent + 15, hash - indent - 15);
    value.erase(value.find_last_not_of(' ') + 1);
    node.Value = value;
    std::string length = line.substr(hash + 1, line.find(',', hash) - hash - 1);
    node.Length = length.find("u/l") != std::string::npos ? -1 : std::stol(length);
    if (node.Element == 0 || (g == 0xFFFE && e != 0xE000)) continue;
    if (g == 0xFFFE) {
      // An item of the element one level up; a pixel item is one fragment element.
      if (depth == 0 || depth > level.size() || level[depth - 1]->empty()) {
        ADD_FAILURE() << "item without a sequence: " << line;
        continue;
      }
      Node& parent = level[depth - 1]->back();
      parent.Items.emplace_back();
      if (node.Letters == "pi") parent.Items.back().push_back(node);
      level.resize(depth + 1);
      level.push_back(&parent.Items.back());
      continue;
    }
    if (depth >= level.size()) {
      ADD_FAILURE() << "unexpected indentation: " << line;
      continue;
    }
    level.resize(depth + 1);
    level[depth]->push_back(node);
  }
  return top;
}

std::deque<Node> FromObject(DICOMObject* object) {
  std::deque<Node> out;
  while (VR* vr = object->Pop()) {
    if (vr->Element != 0) {
      Node node;
      node.Group = vr->Group;
      node.Element = vr->Element;
      if (vr->TypeCode) node.Letters = {char(vr->TypeCode >> 8), char(vr->TypeCode & 0xFF)};
      node.Length = vr->Length;
      const uint8_t* p = static_cast<const uint8_t*>(vr->Data);
      if (p) node.Bytes.assign(p, p + vr->Length);
      if (vr->SQObjects)
        for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i)
          node.Items.push_back(FromObject(vr->SQObjects->Get(i)));
      out.push_back(std::move(node));
    }
    delete vr;
  }
  return out;
}

uint64_t Number(const std::vector<uint8_t>& bytes, size_t at, size_t size, bool big) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint64_t(bytes[at + i]) << (8 * (big ? size - 1 - i : i));
  return v;
}

/// Our value bytes written the way dcmdump prints values of these letters.
std::string AsDump(const std::string& letters, const std::vector<uint8_t>& b, bool big) {
  char part[64];
  std::string out;
  auto sep = [&out] {
    if (!out.empty()) out += '\\';
  };
  if (b.empty()) return "(no value available)";
  if (letters == "OB" || letters == "UN" || letters == "pi" || letters == "??") {
    for (uint8_t x : b) {
      sep();
      std::snprintf(part, sizeof part, "%02x", x);
      out += part;
    }
  } else if (letters == "OW" || letters == "lt") {
    for (size_t i = 0; i + 2 <= b.size(); i += 2) {
      sep();
      std::snprintf(part, sizeof part, "%04x", unsigned(Number(b, i, 2, big)));
      out += part;
    }
  } else if (letters == "AT") {
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
      sep();
      std::snprintf(part, sizeof part, "(%04x,%04x)", unsigned(Number(b, i, 2, big)),
                    unsigned(Number(b, i + 2, 2, big)));
      out += part;
    }
  } else if (letters == "US" || letters == "xs" || letters == "SS" || letters == "UL" ||
             letters == "SL" || letters == "OL" || letters == "SV" || letters == "UV" || letters == "OV") {
    size_t size = letters[1] == 'L' ? 4 : letters[1] == 'V' ? 8 : 2;
    for (size_t i = 0; i + size <= b.size(); i += size) {
      sep();
      uint64_t v = Number(b, i, size, big);
      if (letters[0] != 'S') {
        out += std::to_string(v);
        continue;
      }
      long long s = size == 2 ? (long long)int16_t(v) : size == 4 ? (long long)int32_t(v) : (long long)v;
      out += std::to_string(s);
    }
  } else {
    // Text: dcmdump shows it in brackets without the trailing pad.
    std::string text(b.begin(), b.end());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return "[" + text + "]";
  }
  return out;
}

/// FL and FD: dcmdump prints rounded figures, so they are compared as numbers.
bool SameFloats(const std::string& dump, const std::vector<uint8_t>& b, size_t size, bool big) {
  std::vector<double> ours, theirs;
  for (size_t i = 0; i + size <= b.size(); i += size) {
    uint64_t v = Number(b, i, size, big);
    if (size == 4) {
      uint32_t w = uint32_t(v);
      float f;
      std::memcpy(&f, &w, 4);
      ours.push_back(f);
    } else {
      double d;
      std::memcpy(&d, &v, 8);
      ours.push_back(d);
    }
  }
  std::istringstream in(dump);
  std::string token;
  while (std::getline(in, token, '\\')) {
    char* end = nullptr;
    theirs.push_back(std::strtod(token.c_str(), &end));
    if (end == token.c_str()) return false;  // not a number: "(no value available)" and the like
  }
  if (ours.size() != theirs.size()) return false;
  for (size_t i = 0; i < ours.size(); ++i)
    if (std::fabs(ours[i] - theirs[i]) > 1e-6 * (1 + std::fabs(theirs[i]))) return false;
  return true;
}

void Compare(const std::deque<Node>& dump, const std::deque<Node>& ours, int depth,
             const std::string& path, size_t& checked) {
  ASSERT_EQ(ours.size(), dump.size()) << "element count in " << path;
  for (size_t i = 0; i < dump.size(); ++i) {
    const Node& d = dump[i];
    const Node& o = ours[i];
    char tag[16];
    std::snprintf(tag, sizeof tag, "(%04x,%04x)", d.Group, d.Element);
    std::string where = path + tag;
    ASSERT_EQ(o.Group, d.Group) << where;
    ASSERT_EQ(o.Element, d.Element) << where;
    ++checked;
    bool nested = d.Letters == "SQ" || (d.Group == 0x7FE0 && d.Length == -1);
    // An undefined-length UN is read as the sequence it holds and keeps its letters.
    bool unSequence = o.Letters == "UN" && d.Letters == "SQ" && d.Length == -1;
    if (!o.Letters.empty() && d.Letters != "pi" && !unSequence) {
      EXPECT_EQ(o.Letters, d.Letters) << where;
    }
    if (nested) {
      ASSERT_EQ(o.Items.size(), d.Items.size()) << "items of " << where;
      for (size_t k = 0; k < d.Items.size(); ++k)
        Compare(d.Items[k], o.Items[k], depth + 1, where + "[" + std::to_string(k) + "]", checked);
      continue;
    }
    EXPECT_EQ(o.Length, d.Length) << where;
    // Every number of a big endian file is held in the machine's order too,
    // at every depth.
    const bool big = false;
    if (d.Letters == "FL" || d.Letters == "FD" || d.Letters == "OF" || d.Letters == "OD")
      EXPECT_TRUE(o.Bytes.empty() ? d.Value == "(no value available)"
                                  : SameFloats(d.Value, o.Bytes, d.Letters[1] == 'F' || d.Letters == "FL" ? 4 : 8, big))
          << where << " " << d.Value;
    else
      EXPECT_EQ(AsDump(d.Letters, o.Bytes, big), d.Value) << where;
  }
}

/// Dictionary lines naming every tag that dcmdump shows as a sequence, so the
/// implicit files' sequences of defined length are recognised.
void CollectSequences(const std::deque<Node>& nodes, std::set<std::pair<int, int>>& tags) {
  for (const Node& n : nodes) {
    if (n.Letters == "SQ") tags.insert({n.Group, n.Element});
    for (const auto& item : n.Items) CollectSequences(item, tags);
  }
}

class RealFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "real_filesXXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) return;
    Dir = name.data();
    std::string script = std::string(DICOM_SOURCE_DIR) + "/tools/make_test_files.py";
    Made = std::system(("/usr/bin/python3 " + script + " " + Dir + " 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    if (!Dir.empty()) fs::remove_all(Dir);
  }
  static std::string Dir;
  static bool Made;
};
std::string RealFiles::Dir;
bool RealFiles::Made = false;

TEST_F(RealFiles, EveryElementMatchesDcmdump) {
  ASSERT_TRUE(Made) << "tools/make_test_files.py failed";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(Dir))
    if (entry.path().extension() == ".dcm") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 12u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::string text = Output("dcmdump -q +L -Un '" + file.string() + "'");
    std::deque<Node> dump = ParseDump(text);
    ASSERT_FALSE(dump.empty());

    std::set<std::pair<int, int>> sequences;
    CollectSequences(dump, sequences);
    fs::path dictionary = fs::path(Dir) / "sequences.dic";
    {
      std::ofstream out(dictionary);
      char line[80];
      for (const auto& [g, e] : sequences) {
        std::snprintf(line, sizeof line, "(%04x,%04x) VR=\"SQ\" Keyword=\"Sequence\"\n", g, e);
        out << line;
      }
    }
    CodecService codec;
    codec.AttachRTC(new RTC(true, dictionary.string().c_str()), true);
    testing::internal::CaptureStdout();
    DICOMDataObject* object = codec.LoadFile(file.string().c_str());
    std::fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(object, nullptr) << printed;
    EXPECT_EQ(printed, "");
    std::deque<Node> ours = FromObject(object);
    delete object;
    size_t checked = 0;
    Compare(dump, ours, 0, "", checked);
    EXPECT_GT(checked, 5u);
  }
}

}  // namespace
