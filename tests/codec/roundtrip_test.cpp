/*
 * Checks that the codec parses and encodes one nested data set correctly in implicit little
 * endian, explicit little endian and explicit big endian. Write turns the model into wire bytes
 * without using the codec, while Expected and Fill turn the same model into the elements a parse
 * should give and the object an encode starts from. The fixture attaches a tag dictionary to the
 * codec before each test, because implicit headers carry no letters. One test parses and encodes
 * the whole set, and the other parses it cut short at each byte offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/CodecService.h"
#include "tests/codec/ByteFixture.h"
#include "tests/codec/ObjectView.h"

using namespace fixture;

namespace {

// A data set described once; the fixtures write it in each syntax, with
// sequences and items of defined or undefined length.
struct Node {
  uint16_t Group;
  uint16_t Element;
  const char* Letters;
  // Held without its pad and with numbers in little-endian order: the US value {0x00, 0x02} is
  // 512.
  Bytes Value;
  // One inner vector per item. Write treats a node as a sequence when this is not empty, whatever
  // its letters say.
  std::vector<std::vector<Node>> Items;
};

// Name uses these values as array indexes, so a change of order here must be made there too.
enum class Syntax { Implicit, ExplicitLittle, ExplicitBig };

const std::vector<Node>& Model() {
  static const std::vector<Node> model = {
      {0x0008, 0x0016, "UI", Text("1.2.840.10008.5.1.4.1.1.4"), {}},  // odd
      {0x0008, 0x0060, "CS", Text("MR"), {}},
      {0x0008, 0x1115, "SQ", {},
       {{{0x0008, 0x1150, "UI", Text("1.2.3"), {}}, {0x0020, 0x0013, "IS", Text("7 "), {}}},
        {{0x0008, 0x1140, "SQ", {}, {{{0x0008, 0x1155, "UI", Text("1.2.34"), {}}}}},
         {0x0020, 0x0013, "IS", Text("12"), {}}}}},
      {0x0010, 0x0010, "PN", Text("DOE^JON"), {}},  // odd
      {0x0028, 0x0010, "US", {0x00, 0x02}, {}},
      {0x0029, 0x0010, "OB", {1, 2, 3}, {}},  // odd, long form
      {0x0029, 0x0011, "UT", Text("text"), {}},
      {0x0040, 0x0275, "SQ", {}, {}},  // empty sequence: no items either way
  };
  return model;
}

// Lists each tag used in Model, nested ones included. A tag added there needs a line here as well,
// since Expected compares type codes and the implicit forms have no letters in the bytes to take
// them from.
std::unique_ptr<RTC> ModelDictionary() {
  return Dictionary({"(0008,0016) VR=\"UI\" Keyword=\"SOPClassUID\"", "(0008,0060) VR=\"CS\" Keyword=\"Modality\"",
                     "(0008,1115) VR=\"SQ\" Keyword=\"ReferencedSeriesSequence\"",
                     "(0008,1140) VR=\"SQ\" Keyword=\"ReferencedImageSequence\"",
                     "(0008,1150) VR=\"UI\" Keyword=\"ReferencedSOPClassUID\"",
                     "(0008,1155) VR=\"UI\" Keyword=\"ReferencedSOPInstanceUID\"",
                     "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"", "(0020,0013) VR=\"IS\" Keyword=\"InstanceNumber\"",
                     "(0028,0010) VR=\"US\" Keyword=\"Rows\"", "(0029,0010) VR=\"OB\" Keyword=\"PrivateData\"",
                     "(0029,0011) VR=\"UT\" Keyword=\"PrivateText\"",
                     "(0040,0275) VR=\"SQ\" Keyword=\"RequestAttributesSequence\""});
}

ByteOrder OrderOf(Syntax s) { return s == Syntax::ExplicitBig ? BigEndian : LittleEndian; }

// The pad is a zero byte for text as well, so the seven bytes of "DOE^JON" become eight. Write and
// Expected both go through here, which keeps the wire length and the expected length equal.
Bytes Padded(const Bytes& value) {
  Bytes v = value;
  if (v.size() & 1) v.push_back(0);
  return v;
}

Bytes Header(const Node& n, Syntax s, uint32_t length) {
  ByteOrder o = OrderOf(s);
  if (s == Syntax::Implicit) return TagLength(n.Group, n.Element, length, o);
  std::string l = n.Letters;
  // These letters take the header with a 32-bit length. Other letters fall through to a 16-bit
  // length, where a larger value would be cut off, so any further long-form letters used in Model
  // must be added here. SQ has to be in the list for 0xFFFFFFFF to fit.
  if (l == "OB" || l == "OW" || l == "SQ" || l == "UN" || l == "UT") return LongForm(n.Group, n.Element, n.Letters, length, o);
  return ShortForm(n.Group, n.Element, n.Letters, uint16_t(length), o);
}

// Declared ahead because the two overloads call each other: a node writes its items, and each item
// writes its nodes.
Bytes Write(const Node& n, Syntax s, bool defined);

Bytes Write(const std::vector<Node>& nodes, Syntax s, bool defined) {
  Bytes out;
  for (const Node& n : nodes) {
    Bytes one = Write(n, s, defined);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// The value as the syntax carries it: numbers held in the machine's order go big-endian by their unit.
Bytes WireValue(const Node& n, Syntax s) {
  // US is the one binary number type in Model, so it is the one swapped: 512 is held as 00 02 and
  // goes out as 02 00.
  Bytes v = Padded(n.Value);
  if (s == Syntax::ExplicitBig && std::string(n.Letters) == "US")
    for (size_t at = 0; at + 1 < v.size(); at += 2) std::swap(v[at], v[at + 1]);
  return v;
}

Bytes Write(const Node& n, Syntax s, bool defined) {
  ByteOrder o = OrderOf(s);
  // A sequence without items also ends here and gets length 0 in both forms, with no delimiter.
  if (n.Items.empty()) return Cat({Header(n, s, uint32_t(Padded(n.Value).size())), WireValue(n, s)});
  Bytes body;
  for (const auto& item : n.Items) {
    // Built from the inside out, since a defined header needs the size of what follows. In
    // implicit form the first item of (0008,1115) holds 8 + 6 and 8 + 2 bytes, so its length is 24
    // and it adds 32 to the body; undefined, it adds 40 because of the item end.
    Bytes inner = Write(item, s, defined);
    body = defined ? Cat({body, Item(uint32_t(inner.size()), o), inner})
                   : Cat({body, Item(0xFFFFFFFF, o), inner, ItemEnd(o)});
  }
  if (!defined) body = Cat({body, SequenceEnd(o)});
  return Cat({Header(n, s, defined ? uint32_t(body.size()) : 0xFFFFFFFF), body});
}

Elements Expected(const std::vector<Node>& nodes) {
  Elements out;
  for (const Node& n : nodes) {
    Element e;
    e.Group = n.Group;
    e.Element = n.Element;
    e.TypeCode = TypeCodeOf(n.Letters);
    e.Value = Padded(n.Value);
    // For a sequence this is 0, as its Value is empty, whether the header on the wire gave a size
    // or the undefined length.
    e.Length = uint32_t(e.Value.size());
    e.HasItems = !n.Items.empty();
    for (const auto& item : n.Items) e.Items.push_back(Expected(item));
    out.push_back(e);
  }
  return out;
}

void Fill(DICOMObject& object, const std::vector<Node>& nodes) {
  for (const Node& n : nodes) {
    // PushSequenceItem names no element, so the sequence must be pushed before its items.
    object.Push(MakeVR(n.Group, n.Element, n.Value, n.Letters));
    for (const auto& item : n.Items) {
      auto* child = new DICOMDataObject;
      Fill(*child, item);
      object.PushSequenceItem(child);
    }
  }
}

bool Parse(CodecService& codec, Syntax s, Buffer& input, DICOMObject* target) {
  switch (s) {
    case Syntax::Implicit: return codec.ImplicitLittleEndian_Parse(input, target);
    case Syntax::ExplicitLittle: return codec.ExplicitLittleEndian_Parse(input, target);
    default: return codec.ExplicitBigEndian_Parse(input, target);
  }
}

bool Encode(CodecService& codec, Syntax s, DICOMObject* source, Buffer& output) {
  switch (s) {
    case Syntax::Implicit: return codec.ImplicitLittleEndian_Encode(source, output);
    case Syntax::ExplicitLittle: return codec.ExplicitLittleEndian_Encode(source, output);
    default: return codec.ExplicitBigEndian_Encode(source, output);
  }
}

struct Form {
  Syntax S;
  // Changes only the bytes given to the parser; the expected output of the encode is the same for
  // both settings.
  bool Defined;
};

std::string Name(const testing::TestParamInfo<Form>& info) {
  const char* names[] = {"Implicit", "ExplicitLittle", "ExplicitBig"};
  return std::string(names[int(info.param.S)]) + (info.param.Defined ? "Defined" : "Undefined");
}

class RoundTrip : public testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    dictionary_ = ModelDictionary();
    codec_.AttachRTC(dictionary_.get(), false);
  }
  // Declared before codec_ so that it is destroyed after it: the codec holds a plain pointer to
  // this dictionary.
  std::unique_ptr<RTC> dictionary_;
  CodecService codec_;
};

}  // namespace

// Reads the data set written in this form, then encodes it again: the encoder
// always writes sequences and items in undefined form.
TEST_P(RoundTrip, ParseThenEncode) {
  const Form f = GetParam();
  Bytes bytes = Write(Model(), f.S, f.Defined);
  auto input = Input(bytes, OrderOf(f.S));
  DICOMDataObject parsed;
  {
    ReportLog quiet;
    ASSERT_TRUE(Parse(codec_, f.S, *input, &parsed));
    EXPECT_TRUE(quiet.Reports.empty());
  }
  EXPECT_EQ(Drain(parsed), Expected(Model()));

  // The encode starts from the model and not from the parsed object, so a parse error cannot carry
  // over into this half.
  DICOMDataObject source;
  Fill(source, Model());
  Capture out;
  ASSERT_TRUE(Encode(codec_, f.S, &source, out));
  EXPECT_EQ(out.Take(), Write(Model(), f.S, false));
  // Encoding takes the elements out of its source, so nothing is left to pop.
  EXPECT_EQ(source.Pop(), nullptr);
}

// Every cut of a valid encoding: no crash; a cut between top-level elements gives
// true with those before it, a cut inside a plain element gives false, and a cut
// inside a sequence gives at most the elements up to that sequence.
TEST_P(RoundTrip, TruncatedAtEveryOffset) {
  const Form f = GetParam();
  const auto& model = Model();
  // Offset just past each top-level element. In implicit form the first takes 8 + 26 bytes and the
  // second 8 + 2, giving 34 and 44.
  std::vector<size_t> ends;
  Bytes bytes;
  for (const Node& n : model) {
    bytes = Cat({bytes, Write(n, f.S, f.Defined)});
    ends.push_back(bytes.size());
  }
  ReportLog quiet;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Number of elements that lie completely before the cut. A cut at 34 gives 1 and is a
    // boundary; a cut at 40 also gives 1 but falls inside element 1. As cut stays below the full
    // size, model[whole] exists.
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    // Offset 0 counts as a boundary: empty input parses as a data set with no elements.
    bool atBoundary = cut == 0 || (whole > 0 && ends[whole - 1] == cut);
    Bytes prefix(bytes.begin(), bytes.begin() + long(cut));
    auto input = Input(prefix, OrderOf(f.S));
    DICOMDataObject object;
    bool result = Parse(codec_, f.S, *input, &object);
    Elements items = Drain(object);
    if (atBoundary) {
      EXPECT_TRUE(result);
      EXPECT_EQ(items.size(), whole);
    } else if (model[whole].Items.empty()) {
      EXPECT_FALSE(result);
      EXPECT_EQ(items.size(), whole);
    } else {
      // The return value is left open here, and the sequence itself may or may not be among the
      // elements kept.
      EXPECT_LE(items.size(), whole + 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip,
                         testing::Values(Form{Syntax::Implicit, true}, Form{Syntax::Implicit, false},
                                         Form{Syntax::ExplicitLittle, true}, Form{Syntax::ExplicitLittle, false},
                                         Form{Syntax::ExplicitBig, true}, Form{Syntax::ExplicitBig, false}),
                         Name);
