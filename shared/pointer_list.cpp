#include "shared/pointer_list.h"

#include <new>

CPointerList::~CPointerList() { RemoveAll(); }

void CPointerList::RemoveAll() {
  while (head_ != nullptr) RemoveNode(head_);
}

PointerListNode* CPointerList::AddHead(void* data) {
  PointerListNode* const node = new (std::nothrow) PointerListNode{data, nullptr, head_};
  if (node == nullptr) return nullptr;
  if (head_ != nullptr) head_->prev = node;
  head_ = node;
  if (tail_ == nullptr) tail_ = node;
  ++count_;
  return node;
}

PointerListNode* CPointerList::AddTail(void* data) {
  PointerListNode* const node = new (std::nothrow) PointerListNode{data, tail_, nullptr};
  if (node == nullptr) return nullptr;
  if (tail_ != nullptr) tail_->next = node;
  tail_ = node;
  if (head_ == nullptr) head_ = node;
  ++count_;
  return node;
}

void* CPointerList::RemoveNode(PointerListNode* node) {
  if (node == nullptr) return nullptr;
  if (node->prev != nullptr) node->prev->next = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  if (node == head_) head_ = node->next;
  if (node == tail_) tail_ = node->prev;
  void* const data = node->data;
  delete node;
  --count_;
  return data;
}

void* CPointerList::RemoveAt(PointerListNode*& position) {
  PointerListNode* const node = position;
  if (node == nullptr) return nullptr;
  if (node->prev != nullptr) {
    position = node->prev;
    return RemoveNode(node);
  }
  void* const data = RemoveNode(node);
  position = head_;
  return data;
}

void* CPointerList::RemoveHead() { return RemoveNode(head_); }

void* CPointerList::RemoveTail() { return RemoveNode(tail_); }
