// Integer division without a divide instruction, for the targets whose
// compiler calls run-time helpers for `/` and `%` (32-bit ARM).
#pragma once

#include "runtime/uefi/base_types.h"

// Dividend / Divisor, with the remainder stored through Remainder. A zero
// Divisor gives an all-ones quotient and the dividend as remainder (the
// compiler traps a zero divisor before it calls a helper).
UINT32 DivideU32(UINT32 Dividend, UINT32 Divisor, UINT32 *Remainder);
// Truncating signed division: the remainder takes the dividend's sign.
INT32 DivideS32(INT32 Dividend, INT32 Divisor, INT32 *Remainder);
