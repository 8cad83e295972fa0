/*
 * Keeps intrusive lists on untyped nodes: the next link fills the first pointer-sized bytes of
 * each node and is copied with memcpy, so no node type is needed; a null head means empty.
 */
#include "base/list.h"

#include <cstring>

#include "base/alloc.h"

namespace {

// The link is read and written as bytes: the node's own type is the owner's.
void* next_of(void* node) {
  void* next;
  std::memcpy(&next, node, sizeof next);
  return next;
}

void set_next(void* node, void* next) { std::memcpy(node, &next, sizeof next); }

}  // namespace

void bl_list_append(void** head, void* node) {
  if (!head || !node) return;
  // Clearing the link first makes the appended node end the list even if it held a stale link.
  set_next(node, nullptr);
  if (!*head) {
    *head = node;
    return;
  }
  void* last = *head;
  while (void* next = next_of(last)) last = next;
  set_next(last, node);
}

int32_t bl_list_remove(void** head, void* node) {
  if (!head || !node) return 0;
  if (*head == node) {
    *head = next_of(node);
    return 1;
  }
  for (void* p = *head; p; p = next_of(p)) {
    if (next_of(p) == node) {
      set_next(p, next_of(node));
      return 1;
    }
  }
  return 0;
}

void bl_list_free(void** head) {
  if (!head) return;
  void* p = *head;
  *head = nullptr;
  while (p) {
    // The link lives inside the block, so it must be read before the block is freed.
    void* next = next_of(p);
    AllocHooks.free(p);
    p = next;
  }
}
