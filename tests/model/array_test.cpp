#include "model/Array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Entry = FixedArrayElement<unsigned, char>;

Entry E(unsigned key, char name) {
  Entry e;
  e.Key = key;
  e.Value = name;
  return e;
}

std::vector<char> Layout(PQueue<Entry>& q) {
  std::vector<char> out;
  for (unsigned i = 0; i < q.GetSize(); ++i) out.push_back(q.Get(i).Value);
  return out;
}

TEST(ArrayTest, AddGetRemoveAtAcrossBothEnds) {
  Array<int> a;
  EXPECT_EQ(a.ClearType, 1);
  for (int v : {10, 11, 12, 13, 14}) a.Add(v);
  ASSERT_EQ(a.GetSize(), 5u);
  EXPECT_EQ(a.Get(1), 11);
  EXPECT_EQ(a.Get(2), 12);
  EXPECT_EQ(a.Get(4), 14);
  EXPECT_FALSE(a.RemoveAt(5));
  EXPECT_EQ(a.GetSize(), 5u);
  EXPECT_TRUE(a.RemoveAt(2));  // middle
  EXPECT_TRUE(a.RemoveAt(0));  // head
  EXPECT_TRUE(a.RemoveAt(2));  // tail
  ASSERT_EQ(a.GetSize(), 2u);
  EXPECT_EQ(a.Get(0), 11);
  EXPECT_EQ(a.Get(1), 13);
  a.Get(1) = 99;  // Get hands out the stored element itself
  EXPECT_EQ(a.Get(1), 99);
}

TEST(ArrayTest, CopyIsAViewThatLeavesTheSourceIntact) {
  Array<int> source;
  source.Add(1);
  source.Add(2);
  {
    Array<int> view(source);
    EXPECT_EQ(view.ClearType, 0);
    ASSERT_EQ(view.GetSize(), 2u);
    view.Get(0) = 7;  // shares the elements
    Array<int> assigned;
    assigned.Add(42);
    assigned = source;
    EXPECT_EQ(assigned.ClearType, 0);
    EXPECT_EQ(assigned.GetSize(), 2u);
  }
  ASSERT_EQ(source.GetSize(), 2u);
  EXPECT_EQ(source.Get(0), 7);
  EXPECT_EQ(source.Get(1), 2);
  EXPECT_EQ(source.ClearType, 1);
}

TEST(ArrayTest, DetachGivesOwnStorage) {
  Array<int> source;
  source.Add(1);
  Array<int> copy(source);
  copy.Detach();
  copy.Add(2);
  copy.Get(0) = 5;
  EXPECT_EQ(copy.ClearType, 1);
  EXPECT_EQ(source.GetSize(), 1u);
  EXPECT_EQ(source.Get(0), 1);
}

// Hand-worked heap steps: a tie picks the left child and equal keys come out
// in the order the sift steps give, not in push order.
TEST(HeapQueueTest, PushAndPopFollowTheSiftStepsWithTies) {
  PQueue<Entry> q;
  q.Push(E(2, 'A'));
  q.Push(E(1, 'B'));
  EXPECT_EQ(Layout(q), (std::vector<char>{'B', 'A'}));
  q.Push(E(1, 'C'));  // equal to its parent: stays
  q.Push(E(1, 'D'));  // rises past A, not past B
  EXPECT_EQ(Layout(q), (std::vector<char>{'B', 'D', 'C', 'A'}));

  EXPECT_EQ(q.Pop().Value, 'B');
  EXPECT_EQ(Layout(q), (std::vector<char>{'D', 'A', 'C'}));
  EXPECT_EQ(q.Pop().Value, 'D');
  EXPECT_EQ(Layout(q), (std::vector<char>{'C', 'A'}));
  EXPECT_EQ(q.Pop().Value, 'C');
  EXPECT_EQ(q.Pop().Value, 'A');
  EXPECT_EQ(q.GetSize(), 0u);
}

TEST(HeapQueueTest, SmallQueues) {
  PQueue<int> q;
  for (int v : {3, 1, 2}) q.Push(v);
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), 3);

  q.Push(5);
  q.Push(5);
  EXPECT_EQ(q.Pop(), 5);
  EXPECT_EQ(q.Pop(), 5);
  EXPECT_EQ(q.GetSize(), 0u);
  EXPECT_EQ(q.Pop(), 5);  // empty: the slot is handed back unchanged
}

// Pop's last-level step: only a left child remains below the moving element.
TEST(HeapQueueTest, PopWithOnlyALeftChildLeft) {
  PQueue<int> q;
  for (int v : {1, 2, 3, 4, 5}) q.Push(v);
  EXPECT_EQ(q.Pop(), 1);  // moving 5 goes down to index 1, then its left child 4 rises
  ASSERT_EQ(q.GetSize(), 4u);
  EXPECT_EQ(q.Get(0), 2);
  EXPECT_EQ(q.Get(1), 4);
  EXPECT_EQ(q.Get(2), 3);
  EXPECT_EQ(q.Get(3), 5);
}

TEST(HeapQueueTest, PointerQueueOrdersByPointeeAndKeepsDuplicates) {
  std::mt19937 rng(7);
  std::vector<int> values(300);
  for (int& v : values) v = static_cast<int>(rng() % 20);
  PQueueOfPtr<int*> q;
  for (int& v : values) q.Push(&v);
  std::vector<int*> popped;
  while (q.GetSize()) popped.push_back(q.Pop());
  ASSERT_EQ(popped.size(), values.size());
  for (size_t i = 1; i < popped.size(); ++i) EXPECT_LE(*popped[i - 1], *popped[i]);
  std::sort(popped.begin(), popped.end());
  EXPECT_EQ(std::adjacent_find(popped.begin(), popped.end()), popped.end());  // each once
}

}  // namespace
