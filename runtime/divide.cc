// Restoring binary long division: one bit of quotient per step, so it never
// divides and so never calls itself through the compiler's helpers.
#include "runtime/divide.h"

UINT32 DivideU32(UINT32 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  UINT32 Quotient = 0;
  UINT32 Rest = 0;
  for (int Bit = 31; Bit >= 0; Bit--) {
    // The bit shifted out of Rest makes it at least 2^32, above any divisor.
    const bool Carry = (Rest >> 31) != 0;
    Rest = (Rest << 1) | ((Dividend >> Bit) & 1);
    if (Carry || Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= (UINT32)1 << Bit;
    }
  }
  *Remainder = Rest;
  return Quotient;
}

INT32 DivideS32(INT32 Dividend, INT32 Divisor, INT32 *Remainder) {
  // Magnitudes in unsigned arithmetic, so the most negative value has one.
  const UINT32 DividendMagnitude = Dividend < 0 ? 0 - (UINT32)Dividend : (UINT32)Dividend;
  const UINT32 DivisorMagnitude = Divisor < 0 ? 0 - (UINT32)Divisor : (UINT32)Divisor;
  UINT32 Rest = 0;
  UINT32 Quotient = DivideU32(DividendMagnitude, DivisorMagnitude, &Rest);
  if ((Dividend < 0) != (Divisor < 0)) {
    Quotient = 0 - Quotient;
  }
  if (Dividend < 0) {
    Rest = 0 - Rest;
  }
  *Remainder = (INT32)Rest;
  return (INT32)Quotient;
}
