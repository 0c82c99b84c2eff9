#include "tokens.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint8_t ESC = 0x1B;
// Once a parameter passes this it counts as 0; it is kept just above, so endless digits
// cost nothing.
constexpr int64_t NUMBER_LIMIT = INT32_MAX;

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
constexpr std::array<uint8_t, 256> CLASSES = MakeClasses();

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

constexpr int STATES = 7;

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
constexpr std::array<TRow, STATES> TRANSITIONS = MakeTransitions();

const TTransition &Transition(TTokState AState, uint8_t AByte) {
  return TRANSITIONS[static_cast<int>(AState)][CLASSES[AByte]];
}

TTokCsi Sequence(const TTokenizer &T, uint8_t AFinal, bool ABroken) {
  return TTokCsi{T.Params, T.Count, T.Private, T.Intermediate, AFinal, ABroken, T.Bare,
                 std::string_view(T.Seq, std::min(T.SeqLen, TOK_MAX_SEQUENCE))};
}

void Keep(TTokenizer &T, uint8_t AByte) {
  if (T.SeqLen < TOK_MAX_SEQUENCE) T.Seq[T.SeqLen] = static_cast<char>(AByte);
  T.SeqLen++;
}

void EndParam(TTokenizer &T, const TTokHooks &H, void *ACtx) {
  const int32_t v = T.Value > NUMBER_LIMIT ? 0 : static_cast<int32_t>(T.Value);
  T.Value = 0;
  if (T.Count < TOK_MAX_PARAMS) {
    T.Params[T.Count++] = v;
  } else if (H.ExtraParam) {
    H.ExtraParam(ACtx, Sequence(T, 0, false), v);
  }
}

void BeginSequence(TTokenizer &T) {
  T.Value = 0;
  T.Count = 0;
  T.Private = 0;
  T.Intermediate = 0;
  T.Bare = true;
  T.SeqLen = 0;
  Keep(T, ESC);
}

// The first byte from AFrom on that ends a run in AState, or AEnd.
const uint8_t *RunEnd(TTokState AState, TAction ARun, const uint8_t *AFrom, const uint8_t *AEnd) {
  while (AFrom < AEnd && Transition(AState, *AFrom).Action == ARun) ++AFrom;
  return AFrom;
}

// The first ESC from AFrom on, or AEnd. Most runs are a character or two, where a call
// to memchr costs more than the look.
const uint8_t *FindEscape(const uint8_t *AFrom, const uint8_t *AEnd) {
  if (AEnd - AFrom > 16) {
    const void *esc = std::memchr(AFrom, ESC, static_cast<size_t>(AEnd - AFrom));
    return esc ? static_cast<const uint8_t *>(esc) : AEnd;
  }
  while (AFrom < AEnd && *AFrom != ESC) AFrom++;
  return AFrom;
}

std::string_view View(const uint8_t *AFrom, const uint8_t *ATo) {
  return std::string_view(reinterpret_cast<const char *>(AFrom), static_cast<size_t>(ATo - AFrom));
}

}  // namespace

void TokReset(TTokenizer &ATok) { ATok = TTokenizer{}; }

void TokFeed(TTokenizer &ATok, std::string_view AText, const TTokHooks &AHooks, void *ACtx) {
  TTokenizer &T = ATok;
  const TTokHooks &H = AHooks;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(AText.data());
  const uint8_t *const end = p + AText.size();
  while (p < end) {
    // Runs first: text, string data and music text go to their hook in one piece.
    if (T.State == TTokState::Ground) {
      const uint8_t *run = p;
      p = H.Control ? RunEnd(TTokState::Ground, A_TEXT, p, end) : FindEscape(p, end);
      if (p > run && H.Text) H.Text(ACtx, View(run, p));
      if (p == end) return;
    } else if (T.State == TTokState::String || T.State == TTokState::Music) {
      const TAction data = T.State == TTokState::String ? A_STRING_DATA : A_MUSIC_DATA;
      const uint8_t *run = p;
      p = RunEnd(T.State, data, p, end);
      if (p > run) {
        auto hook = data == A_STRING_DATA ? H.StringData : H.MusicData;
        if (hook) hook(ACtx, View(run, p));
      }
      if (p == end) return;
    }
    const uint8_t b = *p++;
    const TTransition &step = Transition(T.State, b);
    T.State = step.Next;
    switch (step.Action) {
      case A_TEXT: case A_STRING_DATA: case A_MUSIC_DATA:
        break;  // taken in runs above
      case A_CONTROL:
        if (H.Control) H.Control(ACtx, b);
        break;
      case A_ESCAPE:
        BeginSequence(T);
        break;
      case A_ESC_FINAL:
        Keep(T, b);
        if (H.Esc) H.Esc(ACtx, b);
        break;
      case A_CSI:
        Keep(T, b);
        break;
      case A_DIGIT:
        Keep(T, b);
        T.Bare = false;
        if (T.Value <= NUMBER_LIMIT) T.Value = T.Value * 10 + (b - '0');
        break;
      case A_SEPARATOR:
        Keep(T, b);
        T.Bare = false;
        EndParam(T, H, ACtx);
        break;
      case A_PRIVATE:
        Keep(T, b);
        T.Bare = false;
        if (!T.Private) T.Private = b;
        break;
      case A_SPACE:
        Keep(T, b);
        T.Bare = false;
        T.Intermediate = b;
        break;
      case A_CSI_FINAL:
      case A_CSI_BROKEN:
        Keep(T, b);
        EndParam(T, H, ACtx);
        if (H.Csi) H.Csi(ACtx, Sequence(T, b, step.Action == A_CSI_BROKEN));
        break;
      case A_STRING:
        if (H.StringStart) H.StringStart(ACtx, b);
        break;
      case A_STRING_ESC:
        break;
      case A_STRING_END:
      case A_STRING_ST:
        if (H.StringEnd) H.StringEnd(ACtx, b);
        break;
      case A_STRING_BREAK:
        // The ESC ended the string and begins a sequence, which this byte carries on.
        if (H.StringEnd) H.StringEnd(ACtx, ESC);
        BeginSequence(T);
        --p;
        break;
      case A_MUSIC:
        if (H.MusicStart) H.MusicStart(ACtx, b);
        break;
      case A_MUSIC_END:
        if (H.MusicEnd) H.MusicEnd(ACtx, b);
        break;
      case A_MUSIC_ESC:
        if (H.MusicEnd) H.MusicEnd(ACtx, ESC);
        BeginSequence(T);
        break;
    }
  }
}
