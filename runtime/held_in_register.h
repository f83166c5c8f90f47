// A pointer handed to the compiler as a value it must take as it is,
// without knowing which object it names. Code that reads several fields
// through it then addresses each with a short displacement from one
// register, where the address of a known static object would be formed
// again at every use (on IA-32 an absolute address with a base relocation
// each time). The pointer itself is unchanged.
#pragma once

template <typename T>
inline T *HeldInRegister(T *Pointer) {
  __asm__("" : "+r"(Pointer));
  return Pointer;
}
