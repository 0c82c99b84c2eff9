// The byte-stream reader's grammar and engine, for tokens.h; not included on its own.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "word_bytes.h"

namespace tok_read {

inline constexpr uint8_t ESC = 0x1B;
// Once a parameter passes this it counts as 0; it is kept just above, so endless digits
// cost nothing.
inline constexpr int64_t NUMBER_LIMIT = INT32_MAX;

// What a byte is to the reader.
enum TClass : uint8_t {
  C_CONTROL,    // C0 controls not named below
  C_BEL,        // 0x07: ends a string
  C_SO,         // 0x0E: ends a music string
  C_CANCEL,     // CAN, SUB: end a string or a music string
  C_ESC,
  C_SPACE,      // 0x20
  C_INTER,      // 0x21-0x2F
  C_DIGIT,
  C_COLON,
  C_SEMI,
  C_PRIVATE,    // < = > ?
  C_BRACKET,    // [
  C_STRING,     // P ] X ^ _: open a string after ESC
  C_MUSIC,      // N | M: open a music string right after ESC [
  C_BACKSLASH,  // ends a string after its ESC
  C_FINAL,      // the rest of 0x40-0x7E
  C_DEL,
  C_HIGH,       // 0x80-0xFF
  C_COUNT
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) {
    uint8_t k = C_FINAL;
    if (b < 0x20) k = C_CONTROL;
    else if (b == 0x20) k = C_SPACE;
    else if (b < 0x30) k = C_INTER;
    else if (b < 0x3A) k = C_DIGIT;
    else if (b == 0x7F) k = C_DEL;
    else if (b >= 0x80) k = C_HIGH;
    c[b] = k;
  }
  c[0x07] = C_BEL;
  c[0x0E] = C_SO;
  c[0x18] = c[0x1A] = C_CANCEL;
  c[ESC] = C_ESC;
  c[':'] = C_COLON;
  c[';'] = C_SEMI;
  c['<'] = c['='] = c['>'] = c['?'] = C_PRIVATE;
  c['['] = C_BRACKET;
  c['P'] = c[']'] = c['X'] = c['^'] = c['_'] = C_STRING;
  c['N'] = c['|'] = c['M'] = C_MUSIC;
  c['\\'] = C_BACKSLASH;
  return c;
}
inline constexpr std::array<uint8_t, 256> CLASSES = MakeClasses();

// What the reader does with a byte.
enum TAction : uint8_t {
  A_TEXT,          // part of a text run
  A_CONTROL,       // a C0 control in text
  A_ESCAPE,        // ESC: a sequence begins
  A_ESC_FINAL,     // ends an ESC sequence
  A_CSI,           // ESC [: a control sequence begins
  A_DIGIT,
  A_SEPARATOR,     // ;
  A_PRIVATE,       // < = > ?: skipped, the first kept
  A_SPACE,         // skipped, kept
  A_CSI_FINAL,
  A_CSI_BROKEN,    // a byte that ends the sequence and is no final
  A_STRING,        // opens a string
  A_STRING_DATA,
  A_STRING_END,    // BEL, CAN, SUB
  A_STRING_ESC,    // an ESC inside a string
  A_STRING_ST,     // the \ of ESC \ .
  A_STRING_BREAK,  // another byte after a string's ESC: the string ends at the ESC
  A_MUSIC,         // opens a music string
  A_MUSIC_DATA,
  A_MUSIC_END,     // SO, CAN, SUB
  A_MUSIC_ESC,     // ESC ends the music and begins a sequence
};

inline constexpr int STATES = 7;

struct TTransition {
  TAction Action;
  TTokState Next;
};

using TRow = std::array<TTransition, C_COUNT>;

constexpr TRow Row(TTransition AAll) {
  TRow r{};
  for (auto &t : r) t = AAll;
  return r;
}

// The grammar, state by state: where a sequence, a string or a music string begins and
// ends is decided here and nowhere else.
constexpr std::array<TRow, STATES> MakeTransitions() {
  using S = TTokState;
  std::array<TRow, STATES> t{};

  TRow &ground = t[static_cast<int>(S::Ground)];
  ground = Row({A_TEXT, S::Ground});
  for (uint8_t k : {C_CONTROL, C_BEL, C_SO, C_CANCEL}) ground[k] = {A_CONTROL, S::Ground};
  ground[C_ESC] = {A_ESCAPE, S::Escape};

  // ESC and any byte but [ and the string openers is a whole sequence: ESC ESC included.
  TRow &escape = t[static_cast<int>(S::Escape)];
  escape = Row({A_ESC_FINAL, S::Ground});
  escape[C_BRACKET] = {A_CSI, S::CsiEntry};
  escape[C_STRING] = {A_STRING, S::String};

  // Parameters, private markers and spaces go on; every other byte ends the sequence.
  TRow &param = t[static_cast<int>(S::CsiParam)];
  param = Row({A_CSI_BROKEN, S::Ground});
  param[C_DIGIT] = {A_DIGIT, S::CsiParam};
  param[C_SEMI] = {A_SEPARATOR, S::CsiParam};
  param[C_PRIVATE] = {A_PRIVATE, S::CsiParam};
  param[C_SPACE] = {A_SPACE, S::CsiParam};
  for (uint8_t k : {C_BRACKET, C_STRING, C_MUSIC, C_BACKSLASH, C_FINAL}) param[k] = {A_CSI_FINAL, S::Ground};

  TRow &entry = t[static_cast<int>(S::CsiEntry)];
  entry = param;
  entry[C_MUSIC] = {A_MUSIC, S::Music};

  TRow &string = t[static_cast<int>(S::String)];
  string = Row({A_STRING_DATA, S::String});
  for (uint8_t k : {C_BEL, C_CANCEL}) string[k] = {A_STRING_END, S::Ground};
  string[C_ESC] = {A_STRING_ESC, S::StringEsc};

  TRow &stringEsc = t[static_cast<int>(S::StringEsc)];
  stringEsc = Row({A_STRING_BREAK, S::Escape});
  stringEsc[C_BACKSLASH] = {A_STRING_ST, S::Ground};

  TRow &music = t[static_cast<int>(S::Music)];
  music = Row({A_MUSIC_DATA, S::Music});
  for (uint8_t k : {C_SO, C_CANCEL}) music[k] = {A_MUSIC_END, S::Ground};
  music[C_ESC] = {A_MUSIC_ESC, S::Escape};
  return t;
}
// The same, by state and byte: one look-up a byte.
constexpr std::array<std::array<TTransition, 256>, STATES> MakeSteps() {
  constexpr std::array<TRow, STATES> transitions = MakeTransitions();
  std::array<std::array<TTransition, 256>, STATES> steps{};
  for (int st = 0; st < STATES; ++st) {
    for (int b = 0; b < 256; ++b) steps[st][b] = transitions[st][CLASSES[b]];
  }
  return steps;
}
inline constexpr std::array<std::array<TTransition, 256>, STATES> STEPS = MakeSteps();

inline TTransition Transition(TTokState AState, uint8_t AByte) { return STEPS[static_cast<int>(AState)][AByte]; }

// The first ESC from AFrom on, or AEnd. Most runs are a character or two, where a call
// to memchr costs more than a look at the next eight bytes at once.
inline const uint8_t *FindEscape(const uint8_t *AFrom, const uint8_t *AEnd) {
  if constexpr (std::endian::native == std::endian::little) {
    if (AEnd - AFrom >= 8) {
      uint64_t x;
      std::memcpy(&x, AFrom, 8);
      // The lowest byte flagged is the first ESC.
      const uint64_t esc = WordBytesEqual(x, ESC);
      if (esc != 0) return AFrom + std::countr_zero(esc) / 8;
      AFrom += 8;
    }
  }
  if (AEnd - AFrom > 16) {
    const void *esc = std::memchr(AFrom, ESC, static_cast<size_t>(AEnd - AFrom));
    return esc ? static_cast<const uint8_t *>(esc) : AEnd;
  }
  while (AFrom < AEnd && *AFrom != ESC) AFrom++;
  return AFrom;
}

inline std::string_view View(const uint8_t *AFrom, const uint8_t *ATo) {
  return std::string_view(reinterpret_cast<const char *>(AFrom), static_cast<size_t>(ATo - AFrom));
}

// One call's reading: the state in a register, and where the open sequence's bytes lie in
// the buffer (kept in the tokenizer only when a call ends inside it).
template <class THandler>
struct TReader {
  TTokenizer &T;
  THandler &Hd;
  const uint8_t *P;
  const uint8_t *const End;
  TTokState State;
  const uint8_t *SeqFrom;  // the open sequence goes on from here in this buffer

  // The open sequence's bytes, ESC to P.
  std::string_view Bytes() {
    if (T.SeqLen == 0) return View(SeqFrom, std::min(P, SeqFrom + TOK_MAX_SEQUENCE));
    KeepUpTo(P);
    return std::string_view(T.Seq, T.SeqLen);
  }
  void KeepUpTo(const uint8_t *ATo) {
    const size_t n = std::min<size_t>(static_cast<size_t>(ATo - SeqFrom), TOK_MAX_SEQUENCE - T.SeqLen);
    std::memcpy(T.Seq + T.SeqLen, SeqFrom, n);
    T.SeqLen += static_cast<uint32_t>(n);
    SeqFrom = ATo;
  }

  TTokCsi Sequence(uint8_t AFinal, bool ABroken) {
    return TTokCsi{T.Params, T.Count, T.Private, T.Intermediate, AFinal, ABroken, T.Bare, Bytes()};
  }

  void EndParam() {
    const int32_t v = T.Value > NUMBER_LIMIT ? 0 : static_cast<int32_t>(T.Value);
    T.Value = 0;
    if (T.Count < TOK_MAX_PARAMS) {
      T.Params[T.Count++] = v;
    } else {
      Hd.ExtraParam(Sequence(0, false), v);
    }
  }

  // AAt is the sequence's ESC, or where it goes on when the ESC is kept already.
  void BeginSequence(const uint8_t *AAt, bool AEscKept) {
    T.Value = 0;
    T.Count = 0;
    T.Private = 0;
    T.Intermediate = 0;
    T.Bare = true;
    T.Seq[0] = static_cast<char>(ESC);
    T.SeqLen = AEscKept ? 1 : 0;
    SeqFrom = AAt;
  }

  // Digits and separators, the bulk of a control sequence, in one loop over locals.
  [[gnu::always_inline]] void Parameters(const uint8_t *&AP, TTokState &AState) {
    const uint8_t *p = AP;
    int64_t value = T.Value;
    int count = T.Count;
    for (; p < End; ++p) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      if (digit <= 9) {
        if (value <= NUMBER_LIMIT) value = value * 10 + digit;
      } else if (*p == ';') {
        if (count < TOK_MAX_PARAMS) {
          T.Params[count++] = value > NUMBER_LIMIT ? 0 : static_cast<int32_t>(value);
        } else {
          T.Count = count;
          T.Value = value;
          P = p;
          EndParam();
        }
        value = 0;
      } else {
        break;
      }
    }
    T.Value = value;
    T.Count = count;
    if (p > AP) {
      T.Bare = false;
      AState = TTokState::CsiParam;
    }
    AP = p;
  }

  // The first byte from AFrom on that ends a run in AState, or End.
  const uint8_t *RunEnd(TTokState AState, TAction ARun, const uint8_t *AFrom) {
    while (AFrom < End && Transition(AState, *AFrom).Action == ARun) ++AFrom;
    return AFrom;
  }

  [[gnu::always_inline]] void Csi(uint8_t AFinal, bool ABroken) {
    EndParam();
    T.State = State;
    T.After = reinterpret_cast<const char *>(P);
    Hd.Csi(Sequence(AFinal, ABroken));
  }

  // Carries out one step of the grammar for the byte before P.
  void Act(TAction AAction, uint8_t b) {
    switch (AAction) {
      case A_TEXT: case A_STRING_DATA: case A_MUSIC_DATA:
      case A_DIGIT: case A_SEPARATOR: case A_STRING_ESC: case A_CSI:
        break;  // runs and parameters are read in Feed's loops
      case A_CONTROL:
        Hd.Control(b);
        break;
      case A_ESCAPE:
        BeginSequence(P - 1, false);
        break;
      case A_ESC_FINAL:
        T.State = State;
        T.After = reinterpret_cast<const char *>(P);
        Hd.Esc(b);
        break;
      case A_PRIVATE:
        T.Bare = false;
        if (!T.Private) T.Private = b;
        break;
      case A_SPACE:
        T.Bare = false;
        T.Intermediate = b;
        break;
      case A_CSI_FINAL:
      case A_CSI_BROKEN:
        Csi(b, AAction == A_CSI_BROKEN);
        break;
      case A_STRING:
        Hd.StringStart(b);
        break;
      case A_STRING_END:
      case A_STRING_ST:
        T.After = reinterpret_cast<const char *>(P);
        Hd.StringEnd(b);
        break;
      case A_STRING_BREAK:
        // The ESC ended the string and begins a sequence, which this byte carries on.
        --P;
        T.After = reinterpret_cast<const char *>(P);
        Hd.StringEnd(ESC);
        BeginSequence(P, true);
        break;
      case A_MUSIC:
        Hd.MusicStart(b);
        break;
      case A_MUSIC_END:
      case A_MUSIC_ESC:
        T.After = reinterpret_cast<const char *>(P);
        Hd.MusicEnd(b);
        if (AAction == A_MUSIC_ESC) BeginSequence(P - 1, false);
        break;
    }
  }

  // What doors send most, ESC [ digits and separators and a final, whole in this buffer:
  // read over locals and handed on at once, AP moved past it. Anything else is read by the
  // steps from the ESC at AP.
  bool QuickCsi(const uint8_t *&AP) {
    const uint8_t *q = AP + 1;
    if (End - q < 2 || Transition(TTokState::Escape, q[0]).Action != A_CSI ||
        Transition(TTokState::CsiEntry, q[1]).Action == A_MUSIC) {
      return false;
    }
    ++q;
    const uint8_t *const from = q;
    // Parameters of up to QUICK_BYTES bytes: no number on the way can overflow, no
    // more are kept than fit, and the sequence is whole in Bytes. Longer ones, one with a
    // number past NUMBER_LIMIT, and one cut off by the buffer's end go the general way.
    constexpr ptrdiff_t QUICK_BYTES = 18;
    static_assert(QUICK_BYTES < TOK_MAX_PARAMS && QUICK_BYTES + 3 <= TOK_MAX_SEQUENCE);
    const uint8_t *const last = End - q > QUICK_BYTES ? q + QUICK_BYTES : End;
    int32_t *param = T.Params;
    uint64_t value = 0;
    uint64_t all = 0;  // the numbers or'ed together
    for (; q != last; ++q) {
      const uint64_t digit = uint64_t{*q} - '0';
      if (digit <= 9) {
        value = value * 10 + digit;
      } else if (digit == ';' - '0') {
        *param++ = static_cast<int32_t>(value);
        all |= value;
        value = 0;
      } else {
        break;
      }
    }
    // Right after ESC [ the row is the parameters' but for music, ruled out above.
    if (q != last && (all | value) <= uint64_t{NUMBER_LIMIT} &&
        Transition(TTokState::CsiParam, *q).Action == A_CSI_FINAL) {
      *param++ = static_cast<int32_t>(value);
      const int count = static_cast<int>(param - T.Params);
      const uint8_t *const esc = AP;
      AP = q + 1;
      // The open sequence's other fields are set afresh at the next ESC.
      T.State = TTokState::Ground;
      T.After = reinterpret_cast<const char *>(AP);
      Hd.Csi(TTokCsi{T.Params, count, 0, 0, *q, false, q == from, View(esc, AP)});
      return true;
    }
    return false;
  }

  // Every byte goes through the table; what doors send most (text, ESC [, parameters, a
  // final) is followed without the general step, the place and state in registers.
  void Feed() {
    const uint8_t *p = P;
    TTokState state = State;
    while (p < End) {
      const uint8_t *const run = p;
      if (state == TTokState::Ground) {
        // Most often an ESC follows an ESC sequence straight away: no search for it then.
        if (Hd.Controls() ? Transition(state, *p).Action == A_TEXT : *p != ESC) {
          p = Hd.Controls() ? RunEnd(state, A_TEXT, p + 1) : FindEscape(p + 1, End);
          Hd.Text(View(run, p));
          if (p == End) break;
        }
        if (*p == ESC && QuickCsi(p)) continue;
      } else switch (state) {
        case TTokState::CsiEntry:
          if (Transition(state, *p).Action == A_MUSIC) break;
          [[fallthrough]];
        case TTokState::CsiParam:
          Parameters(p, state);
          break;
        case TTokState::String:
          p = RunEnd(state, A_STRING_DATA, p);
          if (p > run) Hd.StringData(View(run, p));
          break;
        case TTokState::Music:
          p = RunEnd(state, A_MUSIC_DATA, p);
          if (p > run) Hd.MusicData(View(run, p));
          break;
        default:
          break;
      }
      if (p == End) break;
      const uint8_t b = *p++;
      const TTransition step = Transition(state, b);
      state = step.Next;
      if (step.Action == A_ESCAPE) {
        // The general way, a step at a time.
        BeginSequence(p - 1, false);
        if (p == End || Transition(state, *p).Action != A_CSI) continue;
        state = TTokState::CsiEntry;
        if (++p == End || Transition(state, *p).Action == A_MUSIC) continue;
        Parameters(p, state);
        if (p == End) break;
        const TTransition final = Transition(state, *p);
        if (final.Action != A_CSI_FINAL) continue;
        state = final.Next;
        P = ++p;
        State = state;
        Csi(p[-1], false);
        continue;
      }
      P = p;
      State = state;
      Act(step.Action, b);
      p = P;
    }
    // A sequence open at the end: its bytes so far are kept for the next call.
    if (state == TTokState::Escape || state == TTokState::CsiEntry || state == TTokState::CsiParam) KeepUpTo(End);
    T.State = state;
  }
};

}  // namespace tok_read

template <class THandler>
void TokRead(TTokenizer &ATok, std::string_view AText, THandler &AHandler) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(AText.data());
  tok_read::TReader<THandler> r{ATok, AHandler, p, p + AText.size(), ATok.State, p};
  r.Feed();
}
