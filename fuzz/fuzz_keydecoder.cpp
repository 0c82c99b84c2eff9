// The key decoder alone, as the caller's link and the sysop's keyboard use it: bytes at
// times the input chooses, ticks between them, a probe's answers owed. No key is made of
// nothing (never more keys than bytes), every extended key is one a PC has, and once a
// tick has passed a sequence's wait the decoder waits for nothing (a begun answer aside).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "doorkit/door.h"
#include "key_decoder.h"

namespace {

void Require(bool ACondition) {
  if (!ACondition) std::abort();
}

bool IsPcKey(uint8_t AScan, bool AAltKeys) {
  switch (static_cast<char>(AScan)) {
    case DOOR_KEY_UP: case DOOR_KEY_DOWN: case DOOR_KEY_LEFT: case DOOR_KEY_RIGHT:
    case DOOR_KEY_HOME: case DOOR_KEY_END: case DOOR_KEY_PGUP: case DOOR_KEY_PGDN:
    case DOOR_KEY_INSERT: case DOOR_KEY_DELETE: case DOOR_KEY_SHIFT_TAB:
    case DOOR_KEY_F11: case DOOR_KEY_F12:
      return true;
    default: break;
  }
  if (AScan >= 0x3B && AScan <= 0x44) return true;  // F1 to F10
  if (!AAltKeys) return false;
  // Alt and a letter (the PC's letter rows), Alt and a digit.
  return (AScan >= 0x10 && AScan <= 0x19) || (AScan >= 0x1E && AScan <= 0x26) ||
         (AScan >= 0x2C && AScan <= 0x32) || (AScan >= 0x78 && AScan <= 0x81);
}

}  // namespace

// Input: a mode byte (bit 0: a keyboard at hand, with Alt keys and a short wait; bit 1: the
// terminal owes answers, the first begun with the next byte's count of bytes), then bytes;
// 0xFF and the byte after it move the clock that many milliseconds times 4 and tick.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize < 1) return 0;
  TKeyDecoder D{.WaitMs = (AData[0] & 1) ? 25u : 500u, .AltKeys = (AData[0] & 1) != 0};
  uint64_t Now = 1000;
  size_t Bytes = 0, Keys = 0;
  auto Check = [&](const TDecodedKeys &AKeys) {
    Keys += AKeys.Count;
    Require(Keys <= Bytes);
    for (size_t I = 0; I < AKeys.Count; I++)
      if (AKeys.Keys[I].Extended) Require(IsPcKey(AKeys.Keys[I].Ch, D.AltKeys));
    Require(D.Len <= KEY_DECODER_MAX_SEQUENCE);
  };
  size_t I = 1;
  if ((AData[0] & 2) && I < ASize) {
    const size_t Begun = std::min<size_t>(AData[I] % 20, ASize - I - 1);
    KeyDecoderExpectReplies(D, AData[I] >> 5, {reinterpret_cast<const char *>(AData + I + 1), Begun}, Now);
    Bytes += Begun;
    I += Begun + 1;
  }
  for (; I < ASize; I++) {
    TDecodedKeys Out;
    if (AData[I] == 0xFF && I + 1 < ASize) {
      Now += uint64_t{AData[++I]} * 4;
      KeyDecoderTick(D, Now, Out);
      Check(Out);
      Require(KeyDecoderDue(D) > Now);
      continue;
    }
    Bytes++;
    KeyDecoderFeed(D, AData[I], Now, Out);
    Check(Out);
  }
  // The caller goes quiet: whatever was begun ends, save an answer still owed.
  TDecodedKeys Out;
  KeyDecoderTick(D, Now + 1000, Out);
  Check(Out);
  Require(!KeyDecoderPending(D) || D.Held);
  return 0;
}
