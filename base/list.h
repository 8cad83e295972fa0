// Intrusive singly linked lists: the link is the first word of each node,
// the owner keeps a head pointer (null = empty). Nodes come from the
// AllocHooks heap when bl_list_free is to release them.
#pragma once

#include <cstdint>

// Appends `node` at the tail; a null node does nothing.
void bl_list_append(void** head, void* node);
// Unlinks the first node equal to `node`: 1 when found, else 0.
int32_t bl_list_remove(void** head, void* node);
// Unlinks every node and frees it through AllocHooks.free; the head ends null.
void bl_list_free(void** head);

// The same for typed heads whose nodes start with their `next` pointer.
template <class Node>
void bl_list_append(Node** head, Node* node) {
  bl_list_append(reinterpret_cast<void**>(head), static_cast<void*>(node));
}
template <class Node>
int32_t bl_list_remove(Node** head, Node* node) {
  return bl_list_remove(reinterpret_cast<void**>(head), static_cast<void*>(node));
}
template <class Node>
void bl_list_free(Node** head) {
  bl_list_free(reinterpret_cast<void**>(head));
}
