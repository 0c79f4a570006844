#pragma once
#include <cstdint>
#include <cstddef>
#include <memory>
#include <vector>

/// A list addressed by index. Storage is random access, so Get is constant
/// time; a reference from Get or Add holds only until the next Add. The heap
/// queues below keep their exact step order on top of it.
/// Copying an Array yields a view (ClearType 0) that shares the elements.
/// An Array of pointers never deletes what it points to. One thread at a time
/// uses an Array and its views.
template <class T>
class Array {
 public:
  int ClearType = 1;

  Array() : items_(std::make_shared<Storage>()) {}
  Array(const Array& other) : ClearType(0), items_(other.items_) {}
  Array& operator=(const Array& other) {
    if (this != &other) {
      items_ = other.items_;
      ClearType = 0;
    }
    return *this;
  }
  virtual ~Array() = default;

  /// Appends a copy of value at the tail; returns the stored element.
  T& Add(const T& value) {
    items_->Slots.push_back(value);
    return items_->Slots.back();
  }
  /// index must be below GetSize().
  T& Get(unsigned index) { return items_->Slots[items_->Head + index]; }
  const T& Get(unsigned index) const { return items_->Slots[items_->Head + index]; }
  bool RemoveAt(unsigned index) {
    Storage& s = *items_;
    size_t size = s.Slots.size() - s.Head;
    if (index >= size) return false;
    if (index + 1 == size) {
      s.Slots.pop_back();
      if (s.Slots.size() == s.Head) Clear();
    } else if (index == 0) {
      // The front moves on; the vacated slots are reclaimed once they are
      // most of the storage, so a queue drained from the front stays linear.
      s.Slots[s.Head++] = T{};
      if (s.Head >= 32 && s.Head * 2 >= s.Slots.size()) {
        s.Slots.erase(s.Slots.begin(), s.Slots.begin() + static_cast<std::ptrdiff_t>(s.Head));
        s.Head = 0;
      }
    } else {
      s.Slots.erase(s.Slots.begin() + static_cast<std::ptrdiff_t>(s.Head + index));
    }
    return true;
  }
  unsigned GetSize() const { return static_cast<unsigned>(items_->Slots.size() - items_->Head); }
  /// Removes every element (elements of a value type are destroyed).
  void Clear() {
    items_->Slots.clear();
    items_->Head = 0;
  }
  /// Gives this array storage of its own, with copies of the elements.
  void Detach() {
    auto own = std::make_shared<Storage>();
    own->Slots.assign(items_->Slots.begin() + static_cast<std::ptrdiff_t>(items_->Head), items_->Slots.end());
    items_ = std::move(own);
    ClearType = 1;
  }

 private:
  // A vector whose front can move on: an empty list costs no allocation
  // beyond this record, where a deque allocates a map and a block at once.
  struct Storage {
    std::vector<T> Slots;
    size_t Head = 0;
  };
  std::shared_ptr<Storage> items_;
};

namespace heap_detail {
template <class T>
struct ValueLess {
  static bool Less(const T& a, const T& b) { return a < b; }
};
template <class T>
struct PointeeLess {
  static bool Less(const T& a, const T& b) { return *a < *b; }
};

/// Binary min-heap laid out in the Array's index order; children of i are
/// 2i+1 and 2i+2. Ties are resolved exactly as the steps below give.
template <class T, class Order>
class HeapQueue : public Array<T> {
 public:
  T Slot{};

  /// Adds value and restores the heap order; returns the stored element.
  T& Push(const T& value) {
    this->Add(value);
    unsigned i = this->GetSize() - 1;
    if (this->GetSize() == 1) return this->Get(0);
    unsigned p;
    do {
      p = (i - 1) / 2;
      if (!Order::Less(this->Get(i), this->Get(p))) break;
      T tmp = this->Get(i);
      this->Get(i) = this->Get(p);
      this->Get(p) = tmp;
      i = p;
    } while (p > 0);
    return this->Get(i);
  }

  /// Removes the smallest element into Slot; callers test GetSize() first.
  T& Pop() {
    unsigned n = this->GetSize();
    if (n == 0) return Slot;  // nothing to remove; the slot keeps its value
    Slot = this->Get(0);
    if (n == 1) {
      this->RemoveAt(0);
      return Slot;
    }
    T moving = this->Get(n - 1);
    this->RemoveAt(n - 1);
    unsigned c = n - 1;
    unsigned i = 0;
    for (;;) {
      unsigned l = 2 * i + 1;
      unsigned r = 2 * i + 2;
      if (r >= c) {
        if (l < c && Order::Less(this->Get(l), moving)) {
          this->Get(i) = this->Get(l);
          i = l;
        }
        break;
      }
      unsigned chosen = Order::Less(this->Get(r), this->Get(l)) ? r : l;
      if (!Order::Less(this->Get(chosen), moving)) break;
      this->Get(i) = this->Get(chosen);
      i = chosen;
    }
    this->Get(i) = moving;
    return Slot;
  }
};
}  // namespace heap_detail

/// Heap of pointers ordered by the objects pointed to.
template <class T>
class PQueueOfPtr : public heap_detail::HeapQueue<T, heap_detail::PointeeLess<T>> {};

/// Heap of values ordered by their operator<.
template <class T>
class PQueue : public heap_detail::HeapQueue<T, heap_detail::ValueLess<T>> {};

/// A plain key-value pair, ordered by its key.
template <class K, class V>
struct FixedArrayElement {
  K Key{};
  V Value{};
  bool operator<(const FixedArrayElement& other) const { return Key < other.Key; }
};
