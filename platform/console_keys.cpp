// The local keyboard as a PC gives it: the key decoder turns terminal key sequences into 0
// and the PC scan code; a lone ESC is told from the start of a sequence by a short wait.
#include "console_parts.h"
#include "cp437.h"
#include "key_decoder.h"

namespace {

constexpr size_t QUEUE_SIZE = 4096;
// What a PC keyboard gives for Ctrl+@ (Ctrl+Space on most terminals): 0, then this.
constexpr uint8_t SCAN_CTRL_AT = 0x03;

struct State {
  // A keyboard at hand: ESC and a letter is Alt and the letter.
  TKeyDecoder Decoder{.WaitMs = KEYS_ESC_TIMEOUT_MS, .AltKeys = true};
  bool AfterCr = false;  // CR LF is one Enter
  bool Utf8 = false;     // the keyboard sends UTF-8: characters become CP437 bytes
  TUtf8Decoder Utf8Decoder;
  uint8_t Queue[QUEUE_SIZE] = {};
  size_t Head = 0, Count = 0;
};

State g;

void Emit(uint8_t AByte) {
  if (g.Count == QUEUE_SIZE) return;  // nobody reads: the oldest keys are kept
  g.Queue[(g.Head + g.Count) % QUEUE_SIZE] = AByte;
  g.Count++;
}

void EmitExtended(uint8_t AScan) {
  if (g.Count + 2 > QUEUE_SIZE) return;
  Emit(0);
  Emit(AScan);
}

void Plain(uint8_t AByte) {
  const bool AfterCr = g.AfterCr;
  g.AfterCr = AByte == '\r';
  if (AByte == '\n' && AfterCr) return;
  if (AByte == 0x7F) AByte = 8;
  if (AByte == '\n') AByte = 13;
  if (AByte == 0) {
    // A lone 0 would read as the start of an extended key and wait for a scan code.
    EmitExtended(SCAN_CTRL_AT);
    return;
  }
  if (g.Utf8 && (AByte >= 0x80 || g.Utf8Decoder.Left > 0)) {
    // The sysop types UTF-8; the door knows CP437 only. What has no CP437 form is dropped.
    const int32_t Code = Utf8Feed(g.Utf8Decoder, AByte);
    if (Code < 0) return;
    const int Ch = Cp437FromUnicode(static_cast<uint32_t>(Code));
    if (Ch > 0) Emit(static_cast<uint8_t>(Ch));
    return;
  }
  Emit(AByte);
}

void Queue(const TDecodedKeys &AKeys) {
  for (size_t I = 0; I < AKeys.Count; I++) {
    const TDecodedKey &K = AKeys.Keys[I];
    if (K.Extended || K.Ch == 0x1B) {
      g.Utf8Decoder = TUtf8Decoder{};  // a character cut short by a key is dropped
      g.AfterCr = false;
      if (K.Extended) {
        EmitExtended(K.Ch);
      } else {
        Emit(K.Ch);
      }
    } else {
      Plain(K.Ch);
    }
  }
}

}  // namespace

void KeysFeed(std::string_view ABytes, uint64_t ANow) {
  for (char C : ABytes) {
    TDecodedKeys Keys;
    KeyDecoderFeed(g.Decoder, static_cast<uint8_t>(C), ANow, Keys);
    Queue(Keys);
  }
}

void KeysTick(uint64_t ANow) {
  TDecodedKeys Keys;
  KeyDecoderTick(g.Decoder, ANow, Keys);
  Queue(Keys);
}

bool KeysWaiting() { return g.Count > 0; }

uint8_t KeysTake() {
  if (g.Count == 0) return 0;
  const uint8_t B = g.Queue[g.Head];
  g.Head = (g.Head + 1) % QUEUE_SIZE;
  g.Count--;
  return B;
}

bool KeysPartial() { return KeyDecoderPending(g.Decoder); }

uint64_t KeysDue() { return KeyDecoderDue(g.Decoder); }

size_t KeysRoom() {
  const size_t Free = QUEUE_SIZE - g.Count;
  return Free > KEY_DECODER_MAX_SEQUENCE ? Free - KEY_DECODER_MAX_SEQUENCE : 0;
}

void KeysSetUtf8(bool AUtf8) {
  g.Utf8 = AUtf8;
  g.Utf8Decoder = TUtf8Decoder{};
}

void KeysReset() { g = State{}; }
