// Eight (or four) bytes looked at as one word, for the loops that scan text: the door's
// writes for ESC, the link's for 0xFF, the console's for a control.
#pragma once

#include <cstdint>

// Flags, in the high bit of each byte, the bytes of AWord below ALimit (at most 0x80): the
// lowest flag is exact, flags above it may be false, and none means none is below.
template <typename TWord>
constexpr TWord WordBytesBelow(TWord AWord, uint8_t ALimit) {
  constexpr TWord ONES = static_cast<TWord>(~TWord{0}) / 0xFF;
  return (AWord - ONES * ALimit) & ~AWord & (ONES * 0x80);
}

// The same for the bytes equal to AByte.
template <typename TWord>
constexpr TWord WordBytesEqual(TWord AWord, uint8_t AByte) {
  constexpr TWord ONES = static_cast<TWord>(~TWord{0}) / 0xFF;
  return WordBytesBelow<TWord>(AWord ^ (ONES * AByte), 1);
}
