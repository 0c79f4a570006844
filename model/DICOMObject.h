#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Array.h"
#include "model/Names.h"
#include "model/VR.h"

/// The elements of one group, as a heap by element number, with the running
/// implicit-VR byte count of the group.
class VRGroupPQueue : public PQueueOfPtr<VR*> {
 public:
  uint16_t Group;
  uint32_t Length = 0;
  VR* GroupLengthVR = nullptr;

  explicit VRGroupPQueue(uint16_t group) : Group(group) {}
  bool Push(VR* vr);
  VR* Pop();
  /// A new (gggg,0000) UL element holding Length; the caller owns it.
  VR* MakeGroupLength();
  /// Brings Length in step with values resized since they were pushed (a
  /// ReAlloc from outside); returns the change, modulo 2^32.
  uint32_t SyncLength();
  /// Takes the element with that number out of the queue (the caller owns
  /// it), with the bytes it and its items counted; null when none is held.
  VR* Take(uint16_t element);
  /// True when an element with that number is held.
  bool Holds(uint16_t element);
  bool operator<(const VRGroupPQueue& other) const { return Group < other.Group; }

 private:
  // Element numbers in heap order beside the stored VRs: the heap steps compare
  // these instead of reaching into every VR. Rebuilt when the sizes disagree.
  std::vector<uint16_t> Keys;
  void SyncKeys();
  // The 8 + even length of every held VR as counted when it was pushed; the
  // rest of Length is what sequence items added.
  uint32_t ValueBytes = 0;
  // No held element number is above this: elements pushed in ascending
  // order, as decoders push them, are known new without a look-up.
  uint16_t Highest = 0;
  // One bit per element number held, made at the first push out of order.
  std::vector<uint64_t> HeldBits;
  void MarkHeld(uint16_t element, bool held);
};

/// One data set: takes elements in any order, gives them out in tag order,
/// each group opened by a freshly built group length element.
///
/// Ownership: Push takes the element; from then on the object owns it and
/// destroys it with itself (or at Reset). Pop hands the next element back to
/// the caller, who deletes it. An object that was encoded, written
/// (PDU_Service::Write) or printed is consumed: every element was popped and
/// destroyed, the object is empty, and the object itself still belongs to
/// whoever created it (a new'ed one must still be deleted). Sequence items
/// attached with PushSequenceItem belong to their sequence element.
/// Threads: an object is used by one thread at a time; nothing here locks.
class DICOMObject : public PQueueOfPtr<VRGroupPQueue*> {
 public:
  VRGroupPQueue* CurrentGroup = nullptr;
  VRGroupPQueue* LastGroup = nullptr;
  VR* LastVR = nullptr;
  uint32_t Length = 0;
  int Sorted = 0;
  Array<VRGroupPQueue*> GroupList;

  DICOMObject();
  DICOMObject(const DICOMObject&) = delete;
  DICOMObject& operator=(const DICOMObject&) = delete;
  virtual ~DICOMObject();

  /// Attaches an item (created with new) to the element pushed last, which
  /// then owns it; false, item still the caller's, when there is no such
  /// element, while a round of Pop is under way, or when memory is short.
  virtual bool PushSequenceItem(DICOMObject* item);
  /// Takes vr into the object, which owns it from now on; true. An element
  /// with the same tag already held is replaced (destroyed): a data set never
  /// holds a tag twice. A group length element (gggg,0000) is destroyed
  /// instead: the object keeps its own count.
  /// False, vr still the caller's, for a null vr, while a round of Pop is
  /// under way (until Pop has returned null) or when memory is short.
  virtual bool Push(VR* vr);
  /// Next element in tag order, or null when exhausted; the caller owns it.
  /// Each group opens with a group length element the object built itself,
  /// also the caller's to delete.
  virtual VR* Pop();
  /// Destroys every element; the object can be filled again.
  virtual bool Reset();

  /// Only while filling: the element with that tag, still owned by the object
  /// (valid until it is popped or the object reset); null when absent.
  VR* FindVR(uint16_t group, uint16_t element);
  /// The value read least significant byte first; 0 when absent or empty.
  uint16_t GetUInt16(uint16_t group, uint16_t element);

  // Editing by tag, only while filling (before any Pop).
  /// Destroys the element with that tag; true when one was held.
  bool Remove(uint16_t group, uint16_t element);
  /// Takes vr in place of the element with its tag (destroyed), or adds it
  /// when none is held; false, vr still the caller's, as Push (which does
  /// the same: the name says what the caller means).
  bool Replace(VR* vr);
  /// The first value in the machine's byte order; nothing when the element
  /// is absent or holds fewer bytes than the number takes.
  std::optional<uint16_t> FindUInt16(uint16_t group, uint16_t element);
  std::optional<uint32_t> FindUInt32(uint16_t group, uint16_t element);
  /// The text without its padding (see TextOf); nothing when absent.
  std::optional<std::string> FindText(uint16_t group, uint16_t element);
  /// Replaces the element by one 16-bit value ("US" unless letters are given).
  bool SetUInt16(uint16_t group, uint16_t element, uint16_t value, const char* letters = "US");
  /// Replaces the element by one 32-bit value ("UL" unless letters are given).
  bool SetUInt32(uint16_t group, uint16_t element, uint32_t value, const char* letters = "UL");
  /// Replaces the element by text padded to even length: with 0x00 for "UI",
  /// with a blank otherwise. Without letters the type is left to the
  /// dictionary when the data set is encoded.
  bool SetText(uint16_t group, uint16_t element, const std::string& text, const char* letters = nullptr);
  // The same by name: object.FindText(tag::PatientName).
  VR* FindVR(Tag t) { return FindVR(t.Group, t.Element); }
  bool Remove(Tag t) { return Remove(t.Group, t.Element); }
  std::optional<uint16_t> FindUInt16(Tag t) { return FindUInt16(t.Group, t.Element); }
  std::optional<uint32_t> FindUInt32(Tag t) { return FindUInt32(t.Group, t.Element); }
  std::optional<std::string> FindText(Tag t) { return FindText(t.Group, t.Element); }
  bool SetUInt16(Tag t, uint16_t value, const char* letters = "US") { return SetUInt16(t.Group, t.Element, value, letters); }
  bool SetUInt32(Tag t, uint32_t value, const char* letters = "UL") { return SetUInt32(t.Group, t.Element, value, letters); }
  bool SetText(Tag t, const std::string& text, const char* letters = nullptr) {
    return SetText(t.Group, t.Element, text, letters);
  }

 private:
  bool SortGroups();
  /// The group with that number while filling, or null.
  VRGroupPQueue* FindGroup(uint16_t group) const;

  // Group number to queue for the groups of GroupList, so Push and FindVR do
  // not walk the list; it mirrors GroupList exactly.
  std::unordered_map<uint16_t, VRGroupPQueue*> GroupIndex;
};

class DICOMCommandObject : public DICOMObject {};
class DICOMDataObject : public DICOMObject {};
