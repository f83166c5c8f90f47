/*
 * Checks a circular, doubly linked list whose head is a bare link without a value. An empty list
 * is a head that points to itself, so ListInit has to come before any other call. The links sit
 * inside the caller's records, and Walk turns them back into values.
 */
#include "runtime/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Record {
  ListEntry Link;  // first, so a link pointer is a record pointer
  int Value;
};

std::vector<int> Walk(ListEntry *head) {
  std::vector<int> values;
  // The head is not part of a Record, so the loop has to stop before casting it; an empty list
  // gives no values.
  for (ListEntry *e = ListFirst(head); e != head; e = ListNext(head, e)) {
    values.push_back(((Record *)e)->Value);
  }
  return values;
}

TEST(List, AppendKeepsOrderAndTheWalkEndsAtTheHead) {
  ListEntry head;
  EXPECT_EQ(ListInit(&head), &head);
  EXPECT_EQ(ListFirst(&head), &head);
  EXPECT_EQ(head.Back, &head);
  Record r[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  for (Record &record : r) EXPECT_EQ(ListAppend(&head, &record.Link), &head);
  EXPECT_EQ(Walk(&head), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(head.Back, &r[2].Link);
  EXPECT_EQ(ListNext(&head, &r[2].Link), &head);
}

TEST(List, RemoveUnlinksAndLeavesTheEntrysOwnLinks) {
  ListEntry head;
  ListInit(&head);
  Record r[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  for (Record &record : r) ListAppend(&head, &record.Link);
  // The result is the entry after the removed one, which lets a loop go on from there.
  EXPECT_EQ(ListRemove(&r[1].Link), &r[2].Link);
  EXPECT_EQ(Walk(&head), (std::vector<int>{1, 3}));
  // The removed entry still points at its old neighbours, so its links do not tell whether it is
  // in a list.
  EXPECT_EQ(r[1].Link.Forward, &r[2].Link);
  EXPECT_EQ(r[1].Link.Back, &r[0].Link);
  EXPECT_EQ(r[2].Link.Back, &r[0].Link);
}

TEST(List, RemovingTheOnlyEntryLeavesTheHeadEmpty) {
  ListEntry head;
  ListInit(&head);
  Record only = {{}, 7};
  ListAppend(&head, &only.Link);
  // Nothing follows the only entry, so the head itself is returned.
  EXPECT_EQ(ListRemove(&only.Link), &head);
  EXPECT_EQ(ListFirst(&head), &head);
  EXPECT_EQ(head.Forward, &head);
  EXPECT_EQ(head.Back, &head);
}

}  // namespace
