/*
 * Keeps a data set as a heap of groups, each itself a heap of elements, and carries the encoded
 * byte counts along as elements come and go. While filling, the groups sit in GroupList and
 * GroupIndex; the first Pop moves them into the object's own heap and sets Sorted, which shuts out
 * Push, Remove and PushSequenceItem until the heap has run dry. Each group is then drained behind
 * a length element built from its count. An element's bytes count both in its group and in the
 * object, so an edit must adjust the two alike.
 */
#include "model/DICOMObject.h"

#include <cstring>
#include <new>
#include <utility>

namespace {
// A value's length as encoded: odd lengths carry one pad byte.
inline uint32_t EvenLength(const VR* vr) { return vr->Length + (vr->Length & 1u); }

// Asks for the next element to pop ahead of time: in a large group the
// elements lie in memory in no relation to their tag order.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
}  // namespace

// Only the sizes are compared, so an element number must not change while its VR is held: Keys
// would keep the old number and the heap would go on sorting by it.
void VRGroupPQueue::SyncKeys() {
  unsigned n = GetSize();
  if (Keys.size() == n) return;
  Keys.resize(n);
  for (unsigned i = 0; i < n; ++i) Keys[i] = Get(i)->Element;
}

// The heap steps are those of PQueueOfPtr, on the element numbers: within one
// group, VR order is element order, so layout and tie order stay the same.
bool VRGroupPQueue::Push(VR* vr) {
  if (!vr || vr->Group != Group) return false;
  Length += 8 + EvenLength(vr);
  ValueBytes += 8 + EvenLength(vr);
  // Must come before Add: the sizes have to agree here so that push_back puts the new key at the
  // new VR's index.
  SyncKeys();
  // An empty queue starts the bound afresh. Pop and Take do not lower it, so it may exceed the
  // largest number still held.
  if (GetSize() == 0 || vr->Element > Highest) Highest = vr->Element;
  MarkHeld(vr->Element, true);
  Add(vr);
  Keys.push_back(vr->Element);
  unsigned i = GetSize() - 1;
  if (i == 0) return true;
  unsigned p;
  // The new element climbs past larger parents. With keys 2, 5, 3 a pushed 1 starts at index 3,
  // swaps with the 5 at index 1, then with the 2 at index 0, which leaves 1, 2, 3, 5.
  do {
    p = (i - 1) / 2;
    if (!(Keys[i] < Keys[p])) break;
    std::swap(Keys[i], Keys[p]);
    std::swap(Get(i), Get(p));
    i = p;
  } while (p > 0);
  return true;
}

VR* VRGroupPQueue::Pop() {
  unsigned n = GetSize();
  if (n == 0) return nullptr;
  SyncKeys();
  Slot = Get(0);
  MarkHeld(Slot->Element, false);
  // Read the popped value's length first, so its load overlaps the sift.
  Length -= 8 + EvenLength(Slot);
  ValueBytes -= 8 + EvenLength(Slot);
  if (n == 1) {
    RemoveAt(0);
    Keys.pop_back();
  } else {
    VR* moving = Get(n - 1);
    uint16_t key = Keys[n - 1];
    RemoveAt(n - 1);
    Keys.pop_back();
    unsigned c = n - 1;
    unsigned i = 0;
    // A hole sinks from the root and the last element is written once, where the hole stops. Keys
    // 2, 5, 3, 9: the 9 is lifted out, 3 moves up to the root, index 2 has no children left, so 9
    // lands there and the heap is 3, 5, 9.
    for (;;) {
      unsigned l = 2 * i + 1;
      unsigned r = 2 * i + 2;
      if (r >= c) {
        if (l < c && Keys[l] < key) {
          Get(i) = Get(l);
          Keys[i] = Keys[l];
          i = l;
        }
        break;
      }
      unsigned chosen = Keys[r] < Keys[l] ? r : l;
      if (!(Keys[chosen] < key)) break;
      Get(i) = Get(chosen);
      Keys[i] = Keys[chosen];
      i = chosen;
    }
    Get(i) = moving;
    Keys[i] = key;
    Prefetch(Get(0));
  }
  return Slot;
}

uint32_t VRGroupPQueue::SyncLength() {
  uint32_t now = 0;
  for (unsigned i = 0, n = GetSize(); i < n; ++i) now += 8 + EvenLength(Get(i));
  // Unsigned wrap-around makes shrinking work too: 4 bytes fewer give 2^32 - 4, and adding that to
  // Length subtracts 4.
  uint32_t change = now - ValueBytes;
  Length += change;
  ValueBytes = now;
  return change;
}

namespace {
// What an element's sequence items add to the counts beside its own 8 + even length.
uint32_t ItemBytes(const VR* vr) {
  if (!vr->SQObjects) return 0;
  // Mirrors what PushSequenceItem added: one item of Length 30 gives 16 + 16 + 30 = 62. The item's
  // present Length is read, so an item must not change size once attached.
  uint32_t bytes = 16;
  for (unsigned i = 0, n = vr->SQObjects->GetSize(); i < n; ++i)
    bytes += 16 + (vr->SQObjects->Get(i) ? vr->SQObjects->Get(i)->Length : 0);
  return bytes;
}
}  // namespace

void VRGroupPQueue::MarkHeld(uint16_t element, bool held) {
  // No map has been made yet; Holds builds it from Keys, so skipping the mark loses nothing.
  if (HeldBits.empty()) return;
  size_t word = element >> 6;
  if (word >= HeldBits.size()) {
    if (!held) return;
    HeldBits.resize(word + 1, 0);
  }
  // Element 0x1001 (4097) is bit 1 of word 64.
  uint64_t bit = uint64_t(1) << (element & 63);
  if (held)
    HeldBits[word] |= bit;
  else
    HeldBits[word] &= ~bit;
}

bool VRGroupPQueue::Holds(uint16_t element) {
  if (GetSize() == 0 || element > Highest) return false;
  SyncKeys();
  if (HeldBits.empty()) {
    if (Keys.size() < 64) {  // a short look beats a map of all numbers
      for (uint16_t key : Keys)
        if (key == element) return true;
      return false;
    }
    HeldBits.assign((Highest >> 6) + 1u, 0);  // grows with the numbers pushed
    // The map has at least one word by now, so MarkHeld no longer returns early.
    for (uint16_t key : Keys) MarkHeld(key, true);
  }
  return (element >> 6) < HeldBits.size() && ((HeldBits[element >> 6] >> (element & 63)) & 1);
}

VR* VRGroupPQueue::Take(uint16_t element) {
  SyncKeys();
  unsigned n = GetSize();
  unsigned i = 0;
  while (i < n && Keys[i] != element) ++i;
  if (i == n) return nullptr;
  VR* taken = Get(i);
  MarkHeld(element, false);
  // Item bytes come off Length alone, because ValueBytes never included them.
  Length -= 8 + EvenLength(taken) + ItemBytes(taken);
  ValueBytes -= 8 + EvenLength(taken);
  // The last element fills the gap. If the taken one was itself last, i equals n after the
  // decrement and neither loop below runs.
  Get(i) = Get(n - 1);
  Keys[i] = Keys[n - 1];
  RemoveAt(n - 1);
  Keys.pop_back();
  --n;
  // The moved element sinks or rises to its place.
  while (i < n) {
    unsigned smallest = i;
    for (unsigned c = 2 * i + 1; c <= 2 * i + 2 && c < n; ++c)
      if (Keys[c] < Keys[smallest]) smallest = c;
    if (smallest == i) break;
    std::swap(Get(i), Get(smallest));
    std::swap(Keys[i], Keys[smallest]);
    i = smallest;
  }
  // Rising is needed when the filler comes from another branch: taking 11 from 1, 10, 2, 11, 12, 3
  // puts 3 under 10, and the two must swap.
  while (i > 0 && i < n && Keys[i] < Keys[(i - 1) / 2]) {
    std::swap(Get(i), Get((i - 1) / 2));
    std::swap(Keys[i], Keys[(i - 1) / 2]);
    i = (i - 1) / 2;
  }
  return taken;
}

// Has to run before the group's first Pop, which already reduces Length. The value leaves out the
// group length element itself; a Length of 300 is stored as 2C 01 00 00.
VR* VRGroupPQueue::MakeGroupLength() {
  VR* vr = new (std::nothrow) VR(Group, 0, 4, true);
  if (!vr) return nullptr;
  if (vr->Data) {
    unsigned char* p = static_cast<unsigned char*>(vr->Data);
    p[0] = static_cast<unsigned char>(Length);
    p[1] = static_cast<unsigned char>(Length >> 8);
    p[2] = static_cast<unsigned char>(Length >> 16);
    p[3] = static_cast<unsigned char>(Length >> 24);
  }
  vr->TypeCode = TypeCodeOf("UL");
  GroupLengthVR = vr;
  return vr;
}

// SortGroups clears this list while the heap still uses the groups, and Pop deletes them later, so
// clearing must not destroy what the list points to.
DICOMObject::DICOMObject() { GroupList.ClearType = 0; }

DICOMObject::~DICOMObject() {
  if (!Sorted) SortGroups();
  if (Sorted) {
    while (VR* vr = Pop()) delete vr;
  }
}

bool DICOMObject::Push(VR* vr) {
  if (Sorted || !vr) return false;
  // An undefined length is no byte count; the element counts as 8 bytes, and its items are added
  // by PushSequenceItem.
  if (vr->Length == 0xFFFFFFFFu) vr->Length = 0;
  if (vr->Element == 0) {
    delete vr;  // group lengths are rebuilt by Pop
    return true;
  }
  VRGroupPQueue* group = nullptr;
  if (LastGroup && LastGroup->Group == vr->Group) {
    group = LastGroup;
  } else {
    group = FindGroup(vr->Group);
  }
  if (group) {
    // The held element is destroyed before vr is stored, so vr must not be that same object.
    if (group->Holds(vr->Element)) {
      VR* held = group->Take(vr->Element);
      Length -= 8 + EvenLength(held) + ItemBytes(held);
      if (LastVR == held) LastVR = nullptr;
      delete held;
    }
    Length += 8 + EvenLength(vr);
  } else {
    group = new (std::nothrow) VRGroupPQueue(vr->Group);
    if (!group) return false;
    // The 12 bytes are the group length element, 8 plus a 4-byte value, and count only in the
    // object. A 5-byte value opening a group adds 12 + 8 + 6 = 26 here but 14 to the group.
    Length += 12;
    Length += 8 + EvenLength(vr);
    GroupList.Add(group);
    GroupIndex[group->Group] = group;
  }
  LastGroup = group;
  LastVR = vr;
  return group->Push(vr);
}

bool DICOMObject::SortGroups() {
  CurrentGroup = nullptr;
  unsigned n = GroupList.GetSize();
  // Sorted stays 0 for an empty object, so a Pop on it does not block later pushes.
  if (n == 0) return false;
  for (unsigned i = 0; i < n; ++i) PQueueOfPtr<VRGroupPQueue*>::Push(GroupList.Get(i));
  GroupList.Clear();
  GroupIndex.clear();
  Sorted = 1;
  return true;
}

VR* DICOMObject::Pop() {
  if (!Sorted && !SortGroups()) return nullptr;
  for (;;) {
    // No current group means the next one must be opened: its length element goes out first, and
    // later calls drain its elements until it is empty and deleted.
    if (!CurrentGroup) {
      if (GetSize() == 0) {
        // The round is over: the groups are gone, so the pointers into them are cleared and
        // filling may start again.
        Sorted = 0;
        LastGroup = nullptr;
        LastVR = nullptr;
        return nullptr;
      }
      CurrentGroup = PQueueOfPtr<VRGroupPQueue*>::Pop();
      // A value resized in place (FixPatientID's ReAlloc) must not leave the
      // group length that goes out with the old size.
      Length += CurrentGroup->SyncLength();
      Length -= 12;
      return CurrentGroup->MakeGroupLength();
    }
    if (VR* vr = CurrentGroup->Pop()) {
      Length -= 8 + EvenLength(vr);
      return vr;
    }
    delete CurrentGroup;
    CurrentGroup = nullptr;
  }
}

bool DICOMObject::PushSequenceItem(DICOMObject* item) {
  if (Sorted || !LastVR || !LastGroup || !item) return false;
  if (!LastVR->SQObjects) {
    LastVR->SQObjects = new (std::nothrow) Array<DICOMObject*>;
    if (!LastVR->SQObjects) return false;
    LastGroup->Length += 16;
    Length += 16;
  }
  LastVR->SQObjects->Add(item);
  // The item's Length is added as it stands now, so fill the item before attaching it.
  LastGroup->Length += item->Length + 16;
  Length += item->Length + 16;
  return true;
}

bool DICOMObject::Reset() {
  if (!Sorted) SortGroups();
  if (Sorted) {
    while (VR* vr = Pop()) delete vr;
  }
  LastGroup = nullptr;
  LastVR = nullptr;
  return true;
}

VRGroupPQueue* DICOMObject::FindGroup(uint16_t group) const {
  auto it = GroupIndex.find(group);
  if (it != GroupIndex.end()) return it->second;
  // With equal sizes the index covers the whole list, so a miss there is final.
  if (GroupIndex.size() == GroupList.GetSize()) return nullptr;
  // GroupList was changed from outside: fall back to the walk in creation order.
  for (unsigned i = 0, n = GroupList.GetSize(); i < n; ++i)
    if (GroupList.Get(i)->Group == group) return GroupList.Get(i);
  return nullptr;
}

// Walks the heap array, which is not in tag order. During a round of Pop both group lookups are
// empty and the result is null.
VR* DICOMObject::FindVR(uint16_t group, uint16_t element) {
  VRGroupPQueue* g = FindGroup(group);
  if (!g) return nullptr;
  for (unsigned i = 0, n = g->GetSize(); i < n; ++i) {
    VR* vr = g->Get(i);
    if (vr->Element == element) return vr;
  }
  return nullptr;
}

uint16_t DICOMObject::GetUInt16(uint16_t group, uint16_t element) {
  VR* vr = FindVR(group, element);
  if (!vr || vr->Length == 0 || !vr->Data) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(vr->Data);
  // A single byte is taken as the whole value; otherwise bytes 34 12 read as 0x1234 on any
  // machine.
  if (vr->Length == 1) return p[0];
  return static_cast<uint16_t>(p[0] + 256u * p[1]);
}

bool DICOMObject::Remove(uint16_t group, uint16_t element) {
  if (Sorted) return false;
  VRGroupPQueue* queue = FindGroup(group);
  VR* vr = queue ? queue->Take(element) : nullptr;
  if (!vr) return false;
  // Must precede the delete, as the sizes are read from vr and its items.
  Length -= 8 + EvenLength(vr) + ItemBytes(vr);
  if (LastVR == vr) LastVR = nullptr;
  delete vr;
  if (queue->GetSize() == 0) {
    // an empty group would still open with its group length element
    for (unsigned i = 0, n = GroupList.GetSize(); i < n; ++i)
      if (GroupList.Get(i) == queue) {
        GroupList.RemoveAt(i);
        break;
      }
    // Index and list must shrink together, or FindGroup could no longer trust a miss.
    GroupIndex.erase(group);
    if (LastGroup == queue) LastGroup = nullptr;
    Length -= 12;
    delete queue;
  }
  return true;
}

bool DICOMObject::Replace(VR* vr) { return Push(vr); }

std::optional<uint16_t> DICOMObject::FindUInt16(uint16_t group, uint16_t element) {
  VR* vr = FindVR(group, element);
  if (!vr || !vr->Data || vr->Length < 2) return std::nullopt;
  uint16_t value;
  // Copying avoids an aligned read through Data, which need not suit a uint16_t.
  std::memcpy(&value, vr->Data, 2);
  return value;
}

std::optional<uint32_t> DICOMObject::FindUInt32(uint16_t group, uint16_t element) {
  VR* vr = FindVR(group, element);
  if (!vr || !vr->Data || vr->Length < 4) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, vr->Data, 4);
  return value;
}

std::optional<std::string> DICOMObject::FindText(uint16_t group, uint16_t element) {
  VR* vr = FindVR(group, element);
  if (!vr) return std::nullopt;
  return TextOf(vr);
}

namespace {
VR* NumberVR(uint16_t group, uint16_t element, const void* value, uint32_t size, const char* letters) {
  VR* vr = new (std::nothrow) VR(group, element, size, true);
  if (!vr) return nullptr;
  if (!vr->Data) {
    delete vr;
    return nullptr;
  }
  std::memcpy(vr->Data, value, size);
  if (letters) vr->TypeCode = TypeCodeOf(letters);
  return vr;
}

// Settles ownership for the setters: a VR the object refuses, as during a round of Pop, is deleted
// here.
bool ReplaceWith(DICOMObject& object, VR* vr) {
  if (!vr) return false;
  if (object.Replace(vr)) return true;
  delete vr;
  return false;
}
}  // namespace

bool DICOMObject::SetUInt16(uint16_t group, uint16_t element, uint16_t value, const char* letters) {
  return ReplaceWith(*this, NumberVR(group, element, &value, 2, letters));
}

bool DICOMObject::SetUInt32(uint16_t group, uint16_t element, uint32_t value, const char* letters) {
  return ReplaceWith(*this, NumberVR(group, element, &value, 4, letters));
}

bool DICOMObject::SetText(uint16_t group, uint16_t element, const std::string& text, const char* letters) {
  // The text is passed on as a C string, which would end at an embedded zero and lose the rest.
  if (text.find('\0') != std::string::npos) return false;
  bool uid = letters && std::strcmp(letters, "UI") == 0;
  return ReplaceWith(*this, uid ? NewUIDVR(group, element, text.c_str()) : NewTextVR(group, element, text.c_str(), letters));
}
