#include "runtime/list.h"

ListEntry *ListInit(ListEntry *Head) {
  Head->Forward = Head;
  Head->Back = Head;
  return Head;
}

ListEntry *ListAppend(ListEntry *Head, ListEntry *Entry) {
  ListEntry *Last = Head->Back;
  Entry->Forward = Head;
  Entry->Back = Last;
  Last->Forward = Entry;
  Head->Back = Entry;
  return Head;
}

ListEntry *ListFirst(ListEntry *Head) { return Head->Forward; }

ListEntry *ListNext(ListEntry *, ListEntry *Entry) { return Entry->Forward; }

// The entry keeps its own links, so a walk that removes the entry it stands
// on can still step on through it.
ListEntry *ListRemove(ListEntry *Entry) {
  Entry->Forward->Back = Entry->Back;
  Entry->Back->Forward = Entry->Forward;
  return Entry->Forward;
}
