// CPointerList: the system's general container, a doubly linked list of untyped pointers.
//
// The list owns its nodes, never the data they point to: removing a node (or destroying
// the list) frees the node and hands the data pointer back untouched. The same data
// pointer may stand in several nodes, and null data is allowed.
//
// No lock inside: every owner guards its list with a lock of its own, held around each
// insertion, removal and walk (a walk that removes holds it throughout).
//
// A position is a pointer to a node. Walk from GetHead() with GetNext() and read a node's
// data directly:
//
//   for (PointerListNode* node = list.GetHead(); node != nullptr; node = CPointerList::GetNext(node)) {
//     Use(node->data);
//   }
//
// Removing while walking forward: take the next node BEFORE removing the current one.
// This idiom visits every node exactly once whatever is removed:
//
//   for (PointerListNode* node = list.GetHead(); node != nullptr;) {
//     PointerListNode* const next = node->next;
//     if (ShouldGo(node->data)) list.RemoveNode(node);
//     node = next;
//   }
//
// RemoveAt keeps an older contract that some callers rely on; read its comment before
// using it in a walk.
#pragma once

#include <cstdint>

struct PointerListNode {
  void* data;             // the caller's pointer, stored as given
  PointerListNode* prev;  // null at the head
  PointerListNode* next;  // null at the tail
};

class CPointerList {
 public:
  CPointerList() = default;
  ~CPointerList();  // RemoveAll: the data is not freed

  // Copying would leave two lists freeing the same nodes.
  CPointerList(const CPointerList&) = delete;
  CPointerList& operator=(const CPointerList&) = delete;

  // Removes every node; head, tail and count become zero. The data is not freed.
  void RemoveAll();

  // Insert before the head / append after the tail. Return the new node, or null when no
  // node could be allocated (the list is then unchanged).
  PointerListNode* AddHead(void* data);
  PointerListNode* AddTail(void* data);

  // Unlinks and frees node, returning its data.
  // REQUIRES: node belongs to this list (null is tolerated and returns null).
  void* RemoveNode(PointerListNode* node);

  // Removes the node at position and returns its data, moving position BACK so that a
  // caller that continues with position = GetNext(position) goes on after the removed node:
  //  - removed an inner or the last node: position becomes the removed node's prev, and
  //    GetNext(position) yields the node that followed the removed one;
  //  - removed the first node: position becomes the NEW first node (null when the list is
  //    now empty), so a following GetNext(position) PASSES OVER that new first node.
  // A forward walk built on RemoveAt therefore never visits the node that followed a
  // removed head. Prefer the take-next-first idiom at the top of this file.
  // REQUIRES: position is a node of this list (null is tolerated and returns null).
  void* RemoveAt(PointerListNode*& position);

  // The first / last node's data, that node removed. Null when the list is empty (callers
  // test GetHead() or GetCount() first, as a null data pointer is also a valid entry).
  void* RemoveHead();
  void* RemoveTail();

  // node's next, or null when node is null.
  static PointerListNode* GetNext(const PointerListNode* node) {
    return node != nullptr ? node->next : nullptr;
  }

  PointerListNode* GetHead() const { return head_; }  // null when empty
  PointerListNode* GetTail() const { return tail_; }  // null when empty
  uint32_t GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

 private:
  // Invariant: head_ and tail_ are both null exactly when count_ is 0; head_->prev and
  // tail_->next are null.
  PointerListNode* head_ = nullptr;
  PointerListNode* tail_ = nullptr;
  uint32_t count_ = 0;
};
