#include "shared/pointer_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The data pointers in list order, checking the links both ways on the way.
std::vector<void*> Contents(const CPointerList& list) {
  std::vector<void*> forward;
  const PointerListNode* prev = nullptr;
  for (PointerListNode* node = list.GetHead(); node != nullptr; node = CPointerList::GetNext(node)) {
    EXPECT_EQ(node->prev, prev);
    forward.push_back(node->data);
    prev = node;
  }
  EXPECT_EQ(list.GetTail(), prev);
  EXPECT_EQ(forward.size(), list.GetCount());
  EXPECT_EQ(list.GetHead() == nullptr, list.GetCount() == 0);
  EXPECT_EQ(list.GetTail() == nullptr, list.GetCount() == 0);
  return forward;
}

int a = 1, b = 2, c = 3, d = 4;

TEST(PointerList, FirstInsertionAtEitherEndIsHeadAndTail) {
  CPointerList tailList;
  PointerListNode* const t = tailList.AddTail(&a);
  EXPECT_EQ(tailList.GetHead(), t);
  EXPECT_EQ(tailList.GetTail(), t);
  EXPECT_EQ(tailList.GetCount(), 1u);
  EXPECT_EQ(t->prev, nullptr);
  EXPECT_EQ(t->next, nullptr);

  CPointerList headList;
  PointerListNode* const h = headList.AddHead(&a);
  EXPECT_EQ(headList.GetHead(), h);
  EXPECT_EQ(headList.GetTail(), h);
  EXPECT_EQ(headList.GetCount(), 1u);
}

TEST(PointerList, InsertionOrderAndRepeatedAndNullData) {
  CPointerList list;
  list.AddTail(&b);
  list.AddHead(&a);
  list.AddTail(nullptr);
  list.AddTail(&a);  // the same pointer may stand twice
  EXPECT_EQ(Contents(list), (std::vector<void*>{&a, &b, nullptr, &a}));
}

TEST(PointerList, RemoveNodeRelinksEveryPosition) {
  struct Case {
    int index;  // which of a, b, c to remove
    std::vector<void*> left;
  };
  const Case cases[] = {
      {0, {&b, &c}},
      {1, {&a, &c}},
      {2, {&a, &b}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.index);
    CPointerList list;
    PointerListNode* nodes[3] = {list.AddTail(&a), list.AddTail(&b), list.AddTail(&c)};
    void* const data = list.RemoveNode(nodes[tc.index]);
    EXPECT_EQ(data, (std::vector<void*>{&a, &b, &c})[tc.index]);
    EXPECT_EQ(Contents(list), tc.left);
  }
}

TEST(PointerList, RemoveAtMovesPositionBack) {
  struct Case {
    int count;
    int index;
    int expectedPosition;  // index among the original nodes, -1 for null
    std::vector<void*> left;
  };
  const Case cases[] = {
      {1, 0, -1, {}},            // the only node: list empty, position null
      {3, 0, 1, {&b, &c}},       // first of three: position on the former second node
      {3, 1, 0, {&a, &c}},       // second of three: position on the first node
      {3, 2, 1, {&a, &b}},       // last of three: position on its prev
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::Message() << tc.count << " nodes, remove " << tc.index);
    CPointerList list;
    void* const data[] = {&a, &b, &c};
    std::vector<PointerListNode*> nodes;
    for (int i = 0; i < tc.count; ++i) nodes.push_back(list.AddTail(data[i]));
    PointerListNode* position = nodes[tc.index];
    EXPECT_EQ(list.RemoveAt(position), data[tc.index]);
    EXPECT_EQ(position, tc.expectedPosition < 0 ? nullptr : nodes[tc.expectedPosition]);
    EXPECT_EQ(Contents(list), tc.left);
    if (position == nullptr) {
      EXPECT_EQ(CPointerList::GetNext(position), nullptr);
    }
  }
}

// The documented contract of RemoveAt in a forward walk: removing the head makes the
// walk pass over the new head. Removing every node with it therefore leaves one behind.
TEST(PointerList, RemoveAtWalkPassesOverNewHead) {
  CPointerList list;
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&c);
  std::vector<void*> removed;
  for (PointerListNode* node = list.GetHead(); node != nullptr; node = CPointerList::GetNext(node)) {
    removed.push_back(list.RemoveAt(node));
    if (node == nullptr) break;
  }
  EXPECT_EQ(removed, (std::vector<void*>{&a, &c}));
  EXPECT_EQ(Contents(list), (std::vector<void*>{&b}));
}

// The header's take-next-first idiom removes exactly the matching nodes.
TEST(PointerList, TakeNextFirstWalkRemovesEveryMatch) {
  CPointerList list;
  for (void* p : {&a, &a, &b, &a, &c, &a}) list.AddTail(p);
  for (PointerListNode* node = list.GetHead(); node != nullptr;) {
    PointerListNode* const next = node->next;
    if (node->data == &a) list.RemoveNode(node);
    node = next;
  }
  EXPECT_EQ(Contents(list), (std::vector<void*>{&b, &c}));
}

TEST(PointerList, RemoveHeadAndTail) {
  CPointerList list;
  EXPECT_EQ(list.RemoveHead(), nullptr);  // empty: nothing happens
  EXPECT_EQ(list.RemoveTail(), nullptr);
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&c);
  EXPECT_EQ(list.RemoveHead(), &a);
  EXPECT_EQ(list.RemoveTail(), &c);
  EXPECT_EQ(Contents(list), (std::vector<void*>{&b}));
  EXPECT_EQ(list.RemoveTail(), &b);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(Contents(list), (std::vector<void*>{}));
}

TEST(PointerList, GetNextOfNullIsNull) { EXPECT_EQ(CPointerList::GetNext(nullptr), nullptr); }

TEST(PointerList, RemoveAllLeavesDataAlone) {
  std::vector<int> values = {10, 20, 30, 40};
  {
    CPointerList list;
    for (int& v : values) list.AddTail(&v);
    list.RemoveAll();
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.GetCount(), 0u);
    list.AddTail(&d);  // usable again; the destructor frees this node
  }
  EXPECT_EQ(values, (std::vector<int>{10, 20, 30, 40}));
}

}  // namespace
