/*
 * Fills DICOM objects with elements in arbitrary order and checks that they pop in tag order, each
 * group led by a group length element the object makes itself. An element or item belongs to the
 * object once its push succeeds, and to the caller again once popped. The first Pop switches the
 * object from filling to draining; lookups then find nothing and edits are refused until a Pop
 * returns null. The expected byte counts follow one sum: 12 per group, 8 plus the even-padded
 * value per element, 16 per sequence, and 16 plus contents per item.
 */
#include "model/DICOMObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

// Shared by the tests in this file, so it must be set to zero just before the step being measured.
int destroyed = 0;
// Lets a test see that an object released its sequence items. The destructor is virtual in the
// base, so a delete through a base pointer is counted too.
struct CountedItem : DICOMDataObject {
  ~CountedItem() override { ++destroyed; }
};

// Builds an element that owns its value. The fill uses vr->Length rather than the argument because
// an odd length is rounded up for owned values, and it is skipped when there is no block, as may
// happen for length zero.
VR* Element(uint16_t group, uint16_t element, uint32_t length) {
  VR* vr = new VR(group, element, length, true);
  if (vr->Data) std::memset(vr->Data, 'x', vr->Length);
  return vr;
}

// Reads the value as little-endian, whatever the host's byte order. The value must hold at least
// four bytes. The top byte is widened to unsigned first, since shifting a promoted int of 0x80 or
// more by 24 would run into the sign bit.
uint32_t ValueOf(const VR* vr) {
  const unsigned char* p = static_cast<const unsigned char*>(vr->Data);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// What a test compares after an element itself has been deleted. The defaulted operator== is what
// lets whole vectors of these be compared in one expectation.
struct Popped {
  uint16_t group, element;
  uint32_t length, value;  // value only for group lengths
  bool operator==(const Popped&) const = default;
};

// Pops until null, which also ends the draining state, so the object can be filled again
// afterwards. Element number 0 identifies the generated group lengths, because pushed ones are
// dropped; for the others value stays 0, so their contents are not compared.
std::vector<Popped> Drain(DICOMObject& object) {
  std::vector<Popped> out;
  while (VR* vr = object.Pop()) {
    Popped p{vr->Group, vr->Element, vr->Length, 0};
    if (vr->Element == 0) {
      EXPECT_EQ(vr->Length, 4u);
      EXPECT_EQ(vr->TypeCode, 0x554C);
      EXPECT_EQ(vr->OwnsData, 1);
      p.value = ValueOf(vr);
    }
    out.push_back(p);
    delete vr;
  }
  return out;
}

TEST(DICOMObjectTest, GroupLengthsAndObjectLength) {
  DICOMDataObject object;
  EXPECT_TRUE(object.Push(Element(0x0010, 0x0010, 8)));
  EXPECT_TRUE(object.Push(Element(0x0008, 0x0020, 8)));
  EXPECT_TRUE(object.Push(Element(0x0008, 0x0016, 25)));
  // Group 0008 holds (8 + 26) + (8 + 8) = 50 and group 0010 holds 8 + 8 = 16; with 12 for each
  // group's own length element that makes 12 + 50 + 12 + 16 = 90. The 25-byte value counts as 26.
  EXPECT_EQ(object.Length, 90u);
  const std::vector<Popped> expected = {
      {0x0008, 0x0000, 4, 50}, {0x0008, 0x0016, 26, 0}, {0x0008, 0x0020, 8, 0},
      {0x0010, 0x0000, 4, 16}, {0x0010, 0x0010, 8, 0},
  };
  EXPECT_EQ(Drain(object), expected);
  EXPECT_EQ(object.Length, 0u);
  EXPECT_EQ(object.Pop(), nullptr);
}

TEST(DICOMObjectTest, EchoCommandGroupLength) {
  DICOMCommandObject command;
  static char uid[] = "1.2.840.10008.1.1";  // 17 characters, borrowed
  command.Push(new VR(0x0000, 0x0002, 17, uid, false));
  for (uint16_t element : {0x0100, 0x0110, 0x0800}) command.Push(Element(0x0000, element, 2));
  VR* first = command.Pop();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Group, 0x0000);
  EXPECT_EQ(first->Element, 0x0000);
  // The UID counts 8 + 18 = 26 and the three two-byte elements 3 * (8 + 2) = 30, giving 56. The
  // group length element does not count itself.
  EXPECT_EQ(ValueOf(first), 56u);
  delete first;
  VR* uidElement = command.Pop();
  EXPECT_EQ(uidElement->Length, 17u);  // stored as given; only counted as 18
  delete uidElement;
}

TEST(DICOMObjectTest, GroupLengthElementsAreDroppedAndUndefinedLengthIsZero) {
  DICOMDataObject object;
  // Push reports success although nothing is stored: the object has taken the element over, so the
  // caller must not delete it.
  EXPECT_TRUE(object.Push(Element(0x0008, 0x0000, 4)));
  EXPECT_TRUE(object.Push(Element(0x0000, 0x0000, 4)));
  EXPECT_EQ(object.Length, 0u);
  EXPECT_EQ(object.Pop(), nullptr);
  EXPECT_EQ(object.Pop(), nullptr);  // empty object stays empty

  object.Push(new VR(0x0008, 0x1115, 0xFFFFFFFFu, false));
  // 12 for the new group plus 8 for the element header; the undefined length adds nothing. Were
  // 0xFFFFFFFF added as a number, the 32-bit total would wrap.
  EXPECT_EQ(object.Length, 20u);
  EXPECT_EQ(object.FindVR(0x0008, 0x1115)->Length, 0u);
}

TEST(DICOMObjectTest, FindVRAndGetUInt16OnlyWhileFilling) {
  DICOMCommandObject command;
  unsigned char two[2] = {0x30, 0x80};
  unsigned char one[1] = {0x7F};
  command.Push(new VR(0x0000, 0x0100, 2, two, false));
  command.Push(new VR(0x0000, 0x0900, 1, one, false));
  command.Push(new VR(0x0000, 0x0800, 0, nullptr, false));
  command.Push(new VR(0x0000, 0x0120, 2, nullptr, false));
  // The bytes 30 80 are read low byte first, giving 0x8030. A one-byte value is taken as the low
  // byte, and the cases below without usable data give 0, so 0 alone does not tell an absent
  // element from a zero value.
  EXPECT_EQ(command.GetUInt16(0x0000, 0x0100), 0x8030);
  EXPECT_EQ(command.GetUInt16(0x0000, 0x0900), 0x7F);
  EXPECT_EQ(command.GetUInt16(0x0000, 0x0800), 0);  // empty
  EXPECT_EQ(command.GetUInt16(0x0000, 0x0120), 0);  // no data
  EXPECT_EQ(command.GetUInt16(0x0000, 0x0700), 0);  // absent element
  EXPECT_EQ(command.GetUInt16(0x0008, 0x0100), 0);  // absent group
  VR* found = command.FindVR(0x0000, 0x0100);
  ASSERT_NE(found, nullptr);
  // The same pointer comes back: a value pushed with ownership off is borrowed, not copied, so the
  // array has to outlive its use.
  EXPECT_EQ(found->Data, two);

  // This hands out only the generated group length. Element (0000,0100) is still inside the
  // object, yet lookups stop finding it because draining has begun.
  delete command.Pop();
  EXPECT_EQ(command.FindVR(0x0000, 0x0100), nullptr);
  EXPECT_EQ(command.GetUInt16(0x0000, 0x0100), 0);
}

TEST(DICOMObjectTest, PushRefusedWhileDrainingAcceptedAfterTheEnd) {
  DICOMDataObject object;
  object.Push(Element(0x0010, 0x0010, 4));
  object.Push(Element(0x0010, 0x0020, 4));
  delete object.Pop();  // (0010,0000)
  delete object.Pop();  // (0010,0010)
  VR* late = Element(0x0008, 0x0050, 2);
  // A refused push leaves ownership with the caller, which is why this element can be pushed again
  // below and the refused item has to be deleted here.
  EXPECT_FALSE(object.Push(late));  // still ours
  auto* item = new DICOMDataObject;
  EXPECT_FALSE(object.PushSequenceItem(item));
  delete item;
  delete object.Pop();  // (0010,0020)
  // Taking the last element is not enough to end draining; it takes this further Pop, the one that
  // returns null, to clear LastVR and LastGroup and accept pushes again.
  EXPECT_EQ(object.Pop(), nullptr);
  EXPECT_EQ(object.LastVR, nullptr);
  EXPECT_EQ(object.LastGroup, nullptr);
  EXPECT_TRUE(object.Push(late));
  EXPECT_EQ(object.FindVR(0x0008, 0x0050), late);
  EXPECT_EQ(Drain(object).size(), 2u);
}

TEST(DICOMObjectTest, SequenceItemsCountIntoTheGroup) {
  DICOMDataObject object;
  auto* spare = new DICOMDataObject;
  // An item attaches to the element pushed last, so with no element there is nothing to hold it
  // and the caller keeps it.
  EXPECT_FALSE(object.PushSequenceItem(spare));
  delete spare;

  object.Push(new VR(0x0008, 0x1115, 0, false));
  auto* first = new DICOMDataObject;
  // Length is set by hand to stand for contents, since only the number enters the parent's sum.
  first->Length = 20;
  auto* second = new DICOMDataObject;
  second->Length = 30;
  EXPECT_TRUE(object.PushSequenceItem(first));
  EXPECT_TRUE(object.PushSequenceItem(second));
  VR* sequence = object.FindVR(0x0008, 0x1115);
  ASSERT_NE(sequence->SQObjects, nullptr);
  ASSERT_EQ(sequence->SQObjects->GetSize(), 2u);
  EXPECT_EQ(sequence->SQObjects->Get(0), first);
  EXPECT_EQ(sequence->SQObjects->Get(1), second);
  // The group counts 8 for the element, 16 once for the sequence, then 16 + 20 and 16 + 30 for the
  // items: 106. The 12 is the group length element.
  EXPECT_EQ(object.Length, 12u + 106u);

  VR* groupLength = object.Pop();
  EXPECT_EQ(ValueOf(groupLength), 106u);
  delete groupLength;
  delete object.Pop();
  EXPECT_EQ(object.Pop(), nullptr);
  // The two pops take off 12 and 8, so 118 falls to 98, which is 16 + 36 + 46 from the sequence
  // and its items.
  EXPECT_EQ(object.Length, 98u);  // what the items added stays
}

TEST(DICOMObjectTest, NestedItemLengthIsTakenWhenAdded) {
  auto* item = new DICOMDataObject;
  item->Push(Element(0x0008, 0x1150, 26));  // item Length 12 + 34 = 46
  DICOMDataObject object;
  object.Push(new VR(0x0008, 0x1199, 0, false));
  object.PushSequenceItem(item);
  EXPECT_EQ(object.Length, 12u + 8u + 16u + 16u + 46u);
}

TEST(DICOMObjectTest, ShuffledPushesPopInTagOrder) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<uint16_t, uint16_t>> tags;
    for (int i = 0; i < 150; ++i) {
      // Few groups, some at or above 0x8000, some duplicate tags.
      uint16_t group = static_cast<uint16_t>((rng() % 6) * 0x3001);
      // The multiplication binds before the addition, and the cast wraps products past 16 bits.
      // None of the 40 possible results is 0, which matters because an element number of 0 would
      // be dropped as a group length.
      uint16_t element = static_cast<uint16_t>(1 + rng() % 40 * 0x0801);
      tags.emplace_back(group, element);
    }
    DICOMDataObject object;
    // A tag pushed again replaces the one held: the last push of each tag stays.
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> kept;
    for (auto [group, element] : tags) {
      uint32_t length = rng() % 9;
      object.Push(Element(group, element, length));
      kept[{group, element}] = length;
    }
    std::map<uint16_t, uint32_t> groupLengths;
    uint32_t objectLength = 0;
    for (auto [tag, length] : kept) {
      // The lookup has to come before the next line, whose operator[] creates the entry; otherwise
      // the 12 bytes for a new group would never be counted.
      if (!groupLengths.count(tag.first)) objectLength += 12;
      groupLengths[tag.first] += 8 + length + (length & 1);
      objectLength += 8 + length + (length & 1);
    }
    EXPECT_EQ(object.Length, objectLength);
    tags.clear();
    for (auto [tag, length] : kept) tags.push_back(tag);
    std::vector<std::pair<uint16_t, uint16_t>> popped;
    uint16_t currentGroup = 0;
    // Group 0 is among the generated groups, so comparing with currentGroup alone would wrongly
    // reject it when it comes first.
    bool opened = false;
    while (VR* vr = object.Pop()) {
      if (vr->Element == 0) {
        EXPECT_TRUE(!opened || vr->Group > currentGroup);
        EXPECT_EQ(ValueOf(vr), groupLengths[vr->Group]) << std::hex << vr->Group;
        currentGroup = vr->Group;
        opened = true;
      } else {
        EXPECT_EQ(vr->Group, currentGroup);
        popped.emplace_back(vr->Group, vr->Element);
      }
      delete vr;
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(popped, tags) << "seed " << seed;
  }
}

TEST(DICOMObjectTest, DestroyAndResetReleaseEverything) {
  destroyed = 0;
  {
    DICOMDataObject object;
    object.Push(Element(0x0010, 0x0010, 6));
    object.Push(new VR(0x0008, 0x1115, 0, false));
    auto* item = new CountedItem;
    item->Push(Element(0x0008, 0x1150, 4));
    object.PushSequenceItem(item);
    object.PushSequenceItem(new CountedItem);
  }
  EXPECT_EQ(destroyed, 2);

  {  // half drained
    DICOMDataObject object;
    object.Push(Element(0x0008, 0x0010, 2));
    object.Push(Element(0x0008, 0x0020, 2));
    object.Push(Element(0x0010, 0x0010, 2));
    delete object.Pop();
    delete object.Pop();
  }

  DICOMDataObject reused;
  reused.Push(Element(0x0010, 0x0010, 6));
  reused.Push(new VR(0x0008, 0x1115, 0, false));
  reused.PushSequenceItem(new CountedItem);
  destroyed = 0;
  EXPECT_TRUE(reused.Reset());
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(reused.FindVR(0x0010, 0x0010), nullptr);
  EXPECT_EQ(reused.Pop(), nullptr);
  // The plain elements' counts are gone, but 16 for the sequence and 16 for its empty item remain.
  EXPECT_EQ(reused.Length, 32u);  // the sequence contribution is kept
  EXPECT_TRUE(reused.Push(Element(0x0020, 0x000D, 4)));
  EXPECT_EQ(Drain(reused).size(), 2u);
}

TEST(VRGroupPQueueTest, PushPopAndMakeGroupLength) {
  VRGroupPQueue group(0x0020);
  VR* foreign = Element(0x0010, 0x0010, 2);
  // A group accepts only elements carrying its own group number; a refused one is not counted and
  // stays with the caller.
  EXPECT_FALSE(group.Push(foreign));
  EXPECT_EQ(group.Length, 0u);
  delete foreign;
  EXPECT_EQ(group.Pop(), nullptr);
  group.Push(Element(0x0020, 0x0013, 3));
  group.Push(Element(0x0020, 0x000D, 10));
  // 8 + 4 for the three-byte value and 8 + 10 for the other. Unlike the object's Length, this
  // leaves out the 12 bytes of the group length element.
  EXPECT_EQ(group.Length, 12u + 18u);
  VR* length = group.MakeGroupLength();
  EXPECT_EQ(group.GroupLengthVR, length);
  EXPECT_EQ(length->Group, 0x0020);
  EXPECT_EQ(length->Element, 0x0000);
  EXPECT_EQ(ValueOf(length), 30u);
  // Deleted here because the caller owns it. Making it takes nothing from the queue: the next Pop
  // still lowers Length from 30 to 12.
  delete length;
  VR* first = group.Pop();
  EXPECT_EQ(first->Element, 0x000D);
  EXPECT_EQ(group.Length, 12u);
  delete first;
  delete group.Pop();
  EXPECT_EQ(group.Length, 0u);
}

// The group keeps its own copy of the element numbers for the heap steps; its
// layout and the order of equal tags must stay those of the plain pointer heap.
TEST(VRGroupPQueueTest, SameLayoutAndTieOrderAsThePointerHeap) {
  // Both heaps hold pointers to the same elements, so each step must give the same pointer, not
  // merely an equal tag. Equal tags pile up here, because replacing a held tag is the object's
  // work and not the group's.
  std::mt19937 rng(99);
  std::vector<VR> elements(400);
  for (VR& vr : elements) {
    vr.Group = 0x0009;
    vr.Element = static_cast<uint16_t>(rng() % 25);  // many equal tags
  }
  VRGroupPQueue group(0x0009);
  PQueueOfPtr<VR*> plain;
  auto sameLayout = [&] {
    if (group.GetSize() != plain.GetSize()) return false;
    for (unsigned i = 0; i < plain.GetSize(); ++i)
      if (group.Get(i) != plain.Get(i)) return false;
    return true;
  };
  size_t next = 0;
  while (next < elements.size() || plain.GetSize()) {
    if (next < elements.size() && rng() % 3) {  // pushes and pops interleaved
      group.Push(&elements[next]);
      plain.Push(&elements[next]);
      ++next;
    } else if (plain.GetSize()) {
      VR* expected = plain.Pop();
      EXPECT_EQ(group.Pop(), expected);
    }
    ASSERT_TRUE(sameLayout()) << "after " << next << " pushes";
  }
  EXPECT_EQ(group.Length, 0u);

  // Elements added through the base queue are taken into account.
  group.PQueueOfPtr<VR*>::Push(&elements[0]);
  group.Push(&elements[1]);
  plain.Push(&elements[0]);
  plain.Push(&elements[1]);
  EXPECT_EQ(group.Pop(), plain.Pop());
  EXPECT_EQ(group.Pop(), plain.Pop());
  EXPECT_EQ(group.Pop(), nullptr);
  for (VR& vr : elements) vr.OwnsData = 0;
}

// A value resized in place after its push (FixPatientID gives the Patient ID
// a new block) goes out with a group length that counts its new size; the
// other groups, the element order and the sequence contributions stay.
TEST(DICOMObjectTest, GroupLengthFollowsValuesResizedInPlace) {
  struct Case {
    const char* Name;
    uint32_t Before, After;
  };
  const Case cases[] = {{"shrunk 10 to 8", 10, 8}, {"grown 1 to 8", 1, 8}, {"odd 7 stays 8", 8, 7},
                        {"emptied", 12, 0}, {"unchanged", 10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DICOMDataObject object;
    ASSERT_TRUE(object.Push(Element(0x0008, 0x0020, 8)));
    ASSERT_TRUE(object.Push(Element(0x0010, 0x0010, 8)));
    VR* id = Element(0x0010, 0x0020, c.Before);
    ASSERT_TRUE(object.Push(id));
    ASSERT_TRUE(object.Push(Element(0x0010, 0x1010, 4)));
    ASSERT_TRUE(object.PushSequenceItem(new DICOMDataObject));  // an empty item on (0010,1010)
    // The resize happens behind the object's back, after the pushes were counted, so the group
    // length has to be worked out from the current sizes when the group is popped. For 10 to 8
    // that gives 16 + 16 + 12 + 32 = 76.
    ASSERT_TRUE(id->ReAlloc(c.After));
    uint32_t even = c.After + (c.After & 1);
    const std::vector<Popped> expected = {
        {0x0008, 0x0000, 4, 16},
        {0x0008, 0x0020, 8, 0},
        {0x0010, 0x0000, 4, 16 + (8 + even) + (8 + 4) + 16 + 16},
        {0x0010, 0x0010, 8, 0},
        {0x0010, 0x0020, even, 0},
        {0x0010, 0x1010, 4, 0},
    };
    EXPECT_EQ(Drain(object), expected);
    // Drained and filled again, the object counts from what it holds now.
    ASSERT_TRUE(object.Push(Element(0x0010, 0x0020, 6)));
    // 8 + 6 = 14: the 32 bytes of the earlier sequence and item no longer enter the group length.
    EXPECT_EQ(Drain(object), (std::vector<Popped>{{0x0010, 0x0000, 4, 14}, {0x0010, 0x0020, 6, 0}}));
  }
}


// Editing by tag: each step, then the object as the encoder would see it.
TEST(DICOMObjectTest, ReplaceRemoveAndTypedValues) {
  struct Case {
    const char* Name;
    void (*Edit)(DICOMDataObject&);
    std::vector<Popped> Expected;
  };
  auto filled = [](DICOMDataObject& o) {
    o.Push(Element(0x0008, 0x0020, 8));
    o.Push(Element(0x0010, 0x0010, 8));
    o.Push(Element(0x0010, 0x0020, 6));
  };
  const Case cases[] = {
      {"replace held", [](DICOMDataObject& o) { EXPECT_TRUE(o.Replace(Element(0x0010, 0x0010, 4))); },
       {{0x0008, 0, 4, 16}, {0x0008, 0x0020, 8, 0}, {0x0010, 0, 4, 26}, {0x0010, 0x0010, 4, 0}, {0x0010, 0x0020, 6, 0}}},
      {"replace absent adds", [](DICOMDataObject& o) { EXPECT_TRUE(o.Replace(Element(0x0010, 0x0030, 8))); },
       {{0x0008, 0, 4, 16}, {0x0008, 0x0020, 8, 0}, {0x0010, 0, 4, 46}, {0x0010, 0x0010, 8, 0},
        {0x0010, 0x0020, 6, 0}, {0x0010, 0x0030, 8, 0}}},
      {"remove one", [](DICOMDataObject& o) { EXPECT_TRUE(o.Remove(0x0010, 0x0010)); },
       {{0x0008, 0, 4, 16}, {0x0008, 0x0020, 8, 0}, {0x0010, 0, 4, 14}, {0x0010, 0x0020, 6, 0}}},
      {"remove the last of a group drops the group", [](DICOMDataObject& o) { EXPECT_TRUE(o.Remove(0x0008, 0x0020)); },
       {{0x0010, 0, 4, 30}, {0x0010, 0x0010, 8, 0}, {0x0010, 0x0020, 6, 0}}},
      {"remove absent", [](DICOMDataObject& o) { EXPECT_FALSE(o.Remove(0x0010, 0x0040)); EXPECT_FALSE(o.Remove(0x0020, 0x0010)); },
       {{0x0008, 0, 4, 16}, {0x0008, 0x0020, 8, 0}, {0x0010, 0, 4, 30}, {0x0010, 0x0010, 8, 0}, {0x0010, 0x0020, 6, 0}}},
      {"set text and number", [](DICOMDataObject& o) {
         EXPECT_TRUE(o.SetText(0x0010, 0x0010, "DOE^JOHN", "PN"));
         EXPECT_TRUE(o.SetUInt16(0x0028, 0x0010, 8));
       },
       {{0x0008, 0, 4, 16}, {0x0008, 0x0020, 8, 0}, {0x0010, 0, 4, 30}, {0x0010, 0x0010, 8, 0},
        {0x0010, 0x0020, 6, 0}, {0x0028, 0, 4, 10}, {0x0028, 0x0010, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DICOMDataObject object;
    filled(object);
    c.Edit(object);
    uint32_t expectedLength = 0;
    // Needs no padding term because the expected lengths are all even. The total is compared
    // before Drain, since popping lowers Length.
    for (const Popped& p : c.Expected) expectedLength += p.element == 0 ? 12 : 8 + p.length;
    EXPECT_EQ(object.Length, expectedLength);
    EXPECT_EQ(Drain(object), c.Expected);
  }

  DICOMDataObject object;
  filled(object);
  EXPECT_FALSE(object.FindUInt16(0x0028, 0x0010));
  EXPECT_FALSE(object.FindText(0x0010, 0x1000));
  ASSERT_TRUE(object.SetUInt16(0x0028, 0x0010, 512));
  ASSERT_TRUE(object.SetUInt32(0x0028, 0x9999, 70000));
  ASSERT_TRUE(object.SetText(0x0010, 0x0010, "DOE^J", "PN"));
  ASSERT_TRUE(object.SetText(0x0008, 0x0018, "1.2.3", "UI"));
  EXPECT_EQ(object.FindUInt16(0x0028, 0x0010), 512);
  EXPECT_EQ(object.FindUInt32(0x0028, 0x9999), 70000u);
  EXPECT_EQ(object.FindVR(0x0028, 0x0010)->TypeCode, 0x5553);  // "US"
  EXPECT_EQ(object.FindText(0x0010, 0x0010), "DOE^J");
  EXPECT_EQ(std::string(static_cast<char*>(object.FindVR(0x0010, 0x0010)->Data), 6), "DOE^J ");
  // The explicit count of 6 keeps the trailing NUL in the comparison. UI text is padded with NUL
  // and PN text with a space, and FindText returns the text without that padding.
  EXPECT_EQ(std::string(static_cast<char*>(object.FindVR(0x0008, 0x0018)->Data), 6), std::string("1.2.3\0", 6));
  EXPECT_EQ(object.FindText(0x0010, 0x0020), "xxxxxx");
  EXPECT_FALSE(object.FindUInt32(0x0028, 0x0010));  // two bytes do not make a 32-bit value
  // A sequence removed takes its items' counts with it.
  ASSERT_TRUE(object.Push(Element(0x0040, 0x0275, 0)));
  DICOMDataObject* item = new DICOMDataObject;
  item->Push(Element(0x0040, 0x0009, 4));
  ASSERT_TRUE(object.PushSequenceItem(item));
  uint32_t before = object.Length;
  ASSERT_TRUE(object.Remove(0x0040, 0x0275));
  EXPECT_EQ(before - object.Length, 12u + 8 + 16 + 16 + 24);  // group, element, array, item and its 24 bytes
  // Editing is refused while the object is drained.
  delete object.Pop();
  EXPECT_FALSE(object.Remove(0x0010, 0x0010));
  VR* late = Element(0x0010, 0x0010, 2);
  EXPECT_FALSE(object.Replace(late));
  delete late;
}

}  // namespace
