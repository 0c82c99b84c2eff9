// Terminal key sequences to the keys a PC gives: the table of what terminals send, and the
// one decoder that reads it for the caller and for the sysop.
#include "key_decoder.h"

#include <algorithm>
#include <iterator>

#include "doorkit/door.h"

namespace {

constexpr uint8_t ESC = 0x1B;

struct TKeySequence {
  std::string_view Bytes;  // what follows the ESC
  char Key;
  bool Extended = true;
};

// What terminals send for the keys a PC has, after the ESC. Where two terminals send the
// same bytes for different keys, SyncTERM's meaning wins: it is what most callers use.
constexpr TKeySequence KEY_SEQUENCES[] = {
    // The cursor keys, as typed and in application mode.
    {"[A", DOOR_KEY_UP}, {"[B", DOOR_KEY_DOWN}, {"[C", DOOR_KEY_RIGHT}, {"[D", DOOR_KEY_LEFT},
    {"OA", DOOR_KEY_UP}, {"OB", DOOR_KEY_DOWN}, {"OC", DOOR_KEY_RIGHT}, {"OD", DOOR_KEY_LEFT},
    // Home and End: xterm, VT220, rxvt; SyncTERM's End ESC [K, Synchronet's Home ESC [L.
    {"[H", DOOR_KEY_HOME}, {"OH", DOOR_KEY_HOME}, {"[1~", DOOR_KEY_HOME}, {"[7~", DOOR_KEY_HOME},
    {"[L", DOOR_KEY_HOME},
    {"[F", DOOR_KEY_END}, {"OF", DOOR_KEY_END}, {"[4~", DOOR_KEY_END}, {"[8~", DOOR_KEY_END},
    {"[K", DOOR_KEY_END},
    // Insert, Delete, PgUp and PgDn: VT220; SyncTERM's ESC [@, ESC [V and ESC [U; SCO's PgUp
    // and PgDn.
    {"[2~", DOOR_KEY_INSERT}, {"[@", DOOR_KEY_INSERT}, {"[3~", DOOR_KEY_DELETE},
    {"[5~", DOOR_KEY_PGUP}, {"[V", DOOR_KEY_PGUP}, {"[I", DOOR_KEY_PGUP},
    {"[6~", DOOR_KEY_PGDN}, {"[U", DOOR_KEY_PGDN}, {"[G", DOOR_KEY_PGDN},
    // F1 to F4 of xterm and SyncTERM, of VT220 and PuTTY, of IcyTerm (F5 too), of the Linux
    // console (F5 too), of SCO.
    {"OP", DOOR_KEY_F1}, {"OQ", DOOR_KEY_F2}, {"OR", DOOR_KEY_F3}, {"OS", DOOR_KEY_F4},
    {"[11~", DOOR_KEY_F1}, {"[12~", DOOR_KEY_F2}, {"[13~", DOOR_KEY_F3}, {"[14~", DOOR_KEY_F4},
    {"[OP", DOOR_KEY_F1}, {"[OQ", DOOR_KEY_F2}, {"[OR", DOOR_KEY_F3}, {"[OS", DOOR_KEY_F4},
    {"[OT", DOOR_KEY_F5},
    {"[[A", DOOR_KEY_F1}, {"[[B", DOOR_KEY_F2}, {"[[C", DOOR_KEY_F3}, {"[[D", DOOR_KEY_F4},
    {"[[E", DOOR_KEY_F5},
    {"[M", DOOR_KEY_F1}, {"[N", DOOR_KEY_F2}, {"[O", DOOR_KEY_F3}, {"[P", DOOR_KEY_F4},
    // F5 to F12 of VT220 and xterm, SyncTERM's F5, PuTTY's VT100+ keys, SCO's (its F9 and
    // F10 are SyncTERM's PgDn and PgUp).
    {"[15~", DOOR_KEY_F5}, {"[17~", DOOR_KEY_F6}, {"[18~", DOOR_KEY_F7}, {"[19~", DOOR_KEY_F8},
    {"[20~", DOOR_KEY_F9}, {"[21~", DOOR_KEY_F10}, {"[23~", DOOR_KEY_F11}, {"[24~", DOOR_KEY_F12},
    {"Ot", DOOR_KEY_F5},
    {"OT", DOOR_KEY_F5}, {"OU", DOOR_KEY_F6}, {"OV", DOOR_KEY_F7}, {"OW", DOOR_KEY_F8},
    {"OX", DOOR_KEY_F9}, {"OY", DOOR_KEY_F10}, {"OZ", DOOR_KEY_F11}, {"O[", DOOR_KEY_F12},
    {"[Q", DOOR_KEY_F5}, {"[R", DOOR_KEY_F6}, {"[S", DOOR_KEY_F7}, {"[T", DOOR_KEY_F8},
    {"[W", DOOR_KEY_F11}, {"[X", DOOR_KEY_F12},
    {"[Z", DOOR_KEY_SHIFT_TAB},
    {"OM", '\r', false},  // the keypad's Enter in application mode
};

// PC Alt scan codes: letters a-z, then digits 1-9 and 0 (0x78-0x81).
constexpr uint8_t ALT_LETTER_SCANS[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

int AltScan(uint8_t ACh) {
  if (ACh >= 'a' && ACh <= 'z') return ALT_LETTER_SCANS[ACh - 'a'];
  if (ACh >= 'A' && ACh <= 'Z') return ALT_LETTER_SCANS[ACh - 'A'];
  if (ACh >= '1' && ACh <= '9') return 0x78 + (ACh - '1');
  if (ACh == '0') return 0x81;
  return -1;
}

bool IsParam(uint8_t AByte) { return AByte >= 0x20 && AByte <= 0x3F; }  // and intermediates
bool IsFinal(uint8_t AByte) { return AByte >= 0x40 && AByte <= 0x7E; }
bool IsDigits(std::string_view AText) {
  if (AText.empty()) return false;
  for (char C : AText)
    if (C < '0' || C > '9') return false;
  return true;
}

// The table's entry for these bytes after the ESC, if any; ALonger: an entry goes on from them.
const TKeySequence *Find(std::string_view ABody, bool &ALonger) {
  const TKeySequence *Exact = nullptr;
  ALonger = false;
  for (const TKeySequence &S : KEY_SEQUENCES) {
    if (!S.Bytes.starts_with(ABody)) continue;
    if (S.Bytes.size() == ABody.size()) {
      Exact = &S;
    } else {
      ALonger = true;
    }
  }
  return Exact;
}

const TKeySequence *Find(std::string_view ABody) {
  bool Longer = false;
  return Find(ABody, Longer);
}

enum class TShape { Partial, Whole, Broken };

// Where the bytes after the ESC stand in the grammar of key sequences: ESC [ parameters and
// a final byte; ESC O, a modifier's digits and a final byte; the Linux console's ESC [ [ and
// a letter. Only the last byte is new: the ones before it were a partial sequence.
TShape Shape(std::string_view ABody) {
  const uint8_t Last = static_cast<uint8_t>(ABody.back());
  if (ABody.size() == 1) return Last == '[' || Last == 'O' ? TShape::Partial : TShape::Broken;
  if (ABody[0] == 'O') {
    if (Last >= '0' && Last <= '9') return TShape::Partial;
    return IsFinal(Last) ? TShape::Whole : TShape::Broken;
  }
  if (ABody[1] == '[') {
    if (ABody.size() == 2) return TShape::Partial;
    return IsFinal(Last) ? TShape::Whole : TShape::Broken;
  }
  if (IsParam(Last)) return TShape::Partial;
  return IsFinal(Last) ? TShape::Whole : TShape::Broken;
}

// A whole sequence that is not in the table: the same key with a modifier (xterm's
// ESC [1;5A, ESC [1;2P and ESC [3;2~, an older xterm's ESC O 5 A) is the key.
const TKeySequence *Unmodified(std::string_view ABody) {
  const char Final = ABody.back();
  std::string_view Params = ABody.substr(1, ABody.size() - 2);
  char Plain[KEY_DECODER_MAX_SEQUENCE + 2];
  size_t Len = 0;
  if (ABody[0] == 'O') {
    if (Params.empty()) return nullptr;  // ESC O and a final byte the table does not know
  } else {
    const size_t Semi = Params.find(';');
    if (Semi != std::string_view::npos) {
      const std::string_view Modifier = Params.substr(Semi + 1);
      // 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8 at most.
      if (!IsDigits(Modifier) || Modifier.size() > 2 || (Modifier.size() == 2 && Modifier > "16")) return nullptr;
      Params = Params.substr(0, Semi);
    }
    if (!IsDigits(Params)) return nullptr;
    if (Final == '~') {
      Plain[Len++] = '[';
      for (char C : Params) Plain[Len++] = C;
      Plain[Len++] = Final;
      return Find({Plain, Len});
    }
    if (Params != "1") return nullptr;
  }
  // The letter keys with a modifier are those of application mode: ESC [1;2P is F1.
  Plain[Len++] = 'O';
  Plain[Len++] = Final;
  return Find({Plain, Len});
}

// A cursor-position report: ESC [ row ; col R.
bool IsReply(std::string_view ABody) {
  if (ABody[0] != '[' || ABody.back() != 'R') return false;
  const std::string_view Params = ABody.substr(1, ABody.size() - 2);
  const size_t Semi = Params.find(';');
  return Semi != std::string_view::npos && IsDigits(Params.substr(0, Semi)) && IsDigits(Params.substr(Semi + 1));
}

// The start of one: ESC [, digits, at most one ';' and digits.
bool IsReplyStart(std::string_view ABody) {
  if (ABody[0] != '[') return false;
  const std::string_view Params = ABody.substr(1);
  const size_t Semi = Params.find(';');
  if (Semi == std::string_view::npos) return Params.empty() || IsDigits(Params);
  const std::string_view Col = Params.substr(Semi + 1);
  return (Semi == 0 || IsDigits(Params.substr(0, Semi))) && (Col.empty() || IsDigits(Col));
}

// A sequence begun while a report is owed that may be the report: its bytes may come in
// pieces, so no wait cuts it (the keys in it would otherwise reach the door).
void Begun(TKeyDecoder &AD, uint8_t AByte) {
  AD.Seq[AD.Len++] = AByte;
  if (AD.RepliesOwed > 0 && IsReplyStart({reinterpret_cast<const char *>(AD.Seq + 1), AD.Len - 1})) AD.Held = true;
}

void Emit(TDecodedKeys &AOut, uint8_t ACh, bool AExtended) {
  if (AOut.Count < std::size(AOut.Keys)) AOut.Keys[AOut.Count++] = {ACh, AExtended};
}

void Emit(TDecodedKeys &AOut, const TKeySequence &AKey) {
  Emit(AOut, static_cast<uint8_t>(AKey.Key), AKey.Extended);
}

void End(TKeyDecoder &AD) {
  AD.Len = 0;
  AD.Held = false;
}

// The begun sequence's wait is over.
void CutShort(TKeyDecoder &AD, uint64_t ANowMs, TDecodedKeys &AOut) {
  const std::string_view Body(reinterpret_cast<const char *>(AD.Seq + 1), AD.Len - 1);
  if (Body.empty()) {
    End(AD);
    Emit(AOut, ESC, false);  // ESC alone: the ESC key
    return;
  }
  if (const TKeySequence *Key = Find(Body)) {  // SCO's F3, ESC [O, that IcyTerm's keys begin with
    End(AD);
    Emit(AOut, *Key);
    return;
  }
  if (!AD.AltKeys) {
    End(AD);  // dropped
    return;
  }
  // Typed by hand: ESC and a letter or digit is Alt and it; the rest as typed.
  uint8_t Rest[KEY_DECODER_MAX_SEQUENCE];
  const size_t RestLen = Body.size();
  std::copy(Body.begin(), Body.end(), Rest);
  End(AD);
  size_t From = 0;
  const int Alt = AltScan(Rest[0]);
  if (Alt >= 0) {
    Emit(AOut, static_cast<uint8_t>(Alt), true);
    From = 1;
  } else {
    Emit(AOut, ESC, false);
  }
  for (size_t I = From; I < RestLen; I++) KeyDecoderFeed(AD, Rest[I], ANowMs, AOut);
}

}  // namespace

void KeyDecoderFeed(TKeyDecoder &AD, uint8_t AByte, uint64_t ANowMs, TDecodedKeys &AOut) {
  if (AD.Discarding) {
    if (IsParam(AByte)) return;
    AD.Discarding = false;
    if (IsFinal(AByte)) return;
  }
  if (AD.Len == 0) {
    if (AByte != ESC) {
      Emit(AOut, AByte, false);
      return;
    }
    AD.Seq[0] = ESC;
    AD.Len = 1;
    AD.Last = ANowMs;
    return;
  }
  if (AD.Len == 1 && AByte != '[' && AByte != 'O') {
    End(AD);
    const int Alt = AD.AltKeys ? AltScan(AByte) : -1;
    if (Alt >= 0) {
      Emit(AOut, static_cast<uint8_t>(Alt), true);
      return;
    }
    Emit(AOut, ESC, false);
    KeyDecoderFeed(AD, AByte, ANowMs, AOut);  // read afresh: ESC ESC [A is ESC and Up
    return;
  }
  AD.Last = ANowMs;
  const std::string_view Before(reinterpret_cast<const char *>(AD.Seq + 1), AD.Len - 1);
  char BodyBytes[KEY_DECODER_MAX_SEQUENCE];
  std::copy(Before.begin(), Before.end(), BodyBytes);
  BodyBytes[Before.size()] = static_cast<char>(AByte);
  const std::string_view Body(BodyBytes, Before.size() + 1);
  const bool Room = AD.Len < KEY_DECODER_MAX_SEQUENCE;

  bool Longer = false;
  const TKeySequence *Key = Find(Body, Longer);
  if (Longer && Room) {
    Begun(AD, AByte);
    return;
  }
  if (Key) {
    End(AD);
    Emit(AOut, *Key);
    return;
  }
  if (const TKeySequence *Shorter = Before.size() > 1 ? Find(Before) : nullptr) {
    End(AD);  // a key the table has, then the start of the next one
    Emit(AOut, *Shorter);
    KeyDecoderFeed(AD, AByte, ANowMs, AOut);
    return;
  }
  switch (Shape(Body)) {
    case TShape::Partial:
      if (Room) {
        Begun(AD, AByte);
      } else {
        End(AD);
        AD.Discarding = true;
      }
      return;
    case TShape::Whole: {
      const bool Held = AD.Held;
      End(AD);
      if (AD.RepliesOwed > 0 && IsReply(Body)) {
        AD.RepliesOwed--;
        AD.RepliesCame++;
      } else if (const TKeySequence *Plain = Unmodified(Body)) {
        Emit(AOut, *Plain);
      } else if (Held) {
        KeyDecoderFeed(AD, AByte, ANowMs, AOut);  // a key broke the reply off: it is read afresh
      }
      return;
    }
    case TShape::Broken:
      End(AD);  // the sequence goes; the byte that broke it is read afresh
      KeyDecoderFeed(AD, AByte, ANowMs, AOut);
      return;
  }
}

void KeyDecoderTick(TKeyDecoder &AD, uint64_t ANowMs, TDecodedKeys &AOut) {
  while (ANowMs >= KeyDecoderDue(AD)) CutShort(AD, ANowMs, AOut);
}

bool KeyDecoderPending(const TKeyDecoder &AD) { return AD.Len > 0; }

uint64_t KeyDecoderDue(const TKeyDecoder &AD) {
  return AD.Len == 0 || AD.Held ? UINT64_MAX : AD.Last + AD.WaitMs;
}

void KeyDecoderExpectReplies(TKeyDecoder &AD, uint32_t ACount, std::string_view ABegun, uint64_t ANowMs) {
  End(AD);
  AD.Discarding = false;
  AD.RepliesOwed = ACount;
  TDecodedKeys Ignored;
  for (char C : ABegun) KeyDecoderFeed(AD, static_cast<uint8_t>(C), ANowMs, Ignored);
  AD.Held = AD.Len > 0;
}
