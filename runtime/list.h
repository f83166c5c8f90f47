// Circular doubly linked lists; entries are embedded at the start of their owner.
#pragma once

#include "runtime/uefi/base_types.h"

struct ListEntry {
  ListEntry *Forward;
  ListEntry *Back;
};

ListEntry *ListInit(ListEntry *Head);
ListEntry *ListAppend(ListEntry *Head, ListEntry *Entry);
ListEntry *ListFirst(ListEntry *Head);
ListEntry *ListNext(ListEntry *Head, ListEntry *Entry);
ListEntry *ListRemove(ListEntry *Entry);
