// A pointer value is shown only as far as it lies in memory the images may
// hand out, whatever size the driver reports for it.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tools/efihost/session.h"

namespace efihost {
namespace {

uint8_t value_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};

VOID *EFIAPI FakeTokenGetPtr(UINTN) { return value_bytes; }
UINTN EFIAPI FakeTokenGetSize(UINTN) { return 0xFFFF; }

TEST(SessionBounds, SizePastTheValuesMemoryShowsOnlyItsBytes) {
  platform::Platform plat;
  PCD_TOKEN_PROTOCOL token{};
  token.TokenGetPtr = FakeTokenGetPtr;
  token.TokenGetSize = FakeTokenGetSize;
  PcdProtocols protocols;
  protocols.Token = &token;
  Session session(plat, protocols, [](const void *address) -> size_t {
    return address == value_bytes ? sizeof(value_bytes) : 0;
  });
  Operation op;
  op.Text = "TokenGetPtr 9";
  op.Code = OpCode::TokenGetPtr;
  op.Table = PcdTable::Token;
  op.Token = 9;
  EXPECT_EQ(session.Run(op).TextLines(),
            "TokenGetPtr 9 -> value=hex:0102030405060708 past_end=0xfff7 size=0xffff\n");
}

}  // namespace
}  // namespace efihost
