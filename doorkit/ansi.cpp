#include "doorkit/ansi.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ansi_internal.h"
#include "tokens.h"
#include "doorkit/console.h"
#include "doorkit/crt2.h"

constexpr int32_t AnsiColours[8] = {0, 4, 2, 6, 1, 5, 3, 7};

namespace {

constexpr uint8_t ESC = 0x1B;

struct State {
  TTokenizer Tok;
  // A sequence with more parameters than are kept: what they do as colours, applied as
  // they come from the attributes at the moment the list ran full. Only colours read
  // parameters past the second, so the terminal's colours stay the mirror's.
  bool Folding = false;
  uint8_t FoldAttr = 0x07;
  uint8_t FoldSaved = 0x07;
  uint8_t AnsiAttr = 0x07;
  int32_t AnsiXY = 0x0101;
};
State g;

// The parts of the console's attribute an SGR parameter sets.
constexpr uint8_t SGR_COLOUR = 0x8F;      // 30-37: the colour, its intensity and blink
constexpr uint8_t SGR_BACKGROUND = 0x70;  // 40-47
constexpr uint8_t SGR_ALL = 0xFF;         // the attribute changes (0, 1, 5, 7, 8, 22, ...)

// What an SGR parameter does to the attribute: most keep some bits and set others; reverse,
// conceal and reveal are steps of their own. The parameters from SGR_KNOWN on do nothing here.
enum TSgrStep : uint8_t { SGR_BITS, SGR_REVERSE, SGR_CONCEAL, SGR_REVEAL };
struct TSgr {
  uint8_t Keep = 0xFF, Set = 0, Part = 0;
  TSgrStep Step = SGR_BITS;
};
constexpr int SGR_KNOWN = 48;

constexpr std::array<TSgr, SGR_KNOWN> MakeSgr() {
  std::array<TSgr, SGR_KNOWN> t{};
  t[0] = {0x00, 0x07, SGR_ALL};
  t[1] = {0xFF, 0x08, SGR_ALL};                     // bold: intensity
  t[5] = t[6] = {0xFF, 0x80, SGR_ALL};              // slow, rapid blink
  t[7] = t[27] = {0xFF, 0, SGR_ALL, SGR_REVERSE};   // reverse, and back
  t[8] = {0x00, 0x00, SGR_ALL, SGR_CONCEAL};        // concealed
  t[22] = {0x77, 0, SGR_ALL};                       // normal intensity
  t[25] = {0x7F, 0, SGR_ALL};                       // blink off
  t[28] = {0xFF, 0, SGR_ALL, SGR_REVEAL};           // revealed
  for (int c = 0; c < 8; c++) {
    // The colour keeps the intensity in force and clears blink.
    t[30 + c] = {0x78, static_cast<uint8_t>(AnsiColours[c]), SGR_COLOUR};
    t[40 + c] = {0x8F, static_cast<uint8_t>(AnsiColours[c] << 4), SGR_BACKGROUND};
  }
  return t;
}
constexpr std::array<TSgr, SGR_KNOWN> SGR = MakeSgr();

// One SGR parameter on the attribute AAttr, and on ASaved, the attribute SGR 8 keeps for 28.
// Returns the parts of the attribute it sets (0 for one not carried out here).
inline uint8_t SgrStep(uint8_t &AAttr, uint8_t &ASaved, int32_t AParam) {
  if (static_cast<uint32_t>(AParam) >= SGR_KNOWN) return 0;
  const TSgr s = SGR[static_cast<uint32_t>(AParam)];
  if (s.Step == SGR_BITS) [[likely]] {
    AAttr = static_cast<uint8_t>((AAttr & s.Keep) | s.Set);
    return s.Part;
  }
  switch (s.Step) {
    case SGR_BITS: break;
    case SGR_REVERSE: AAttr = static_cast<uint8_t>(((AAttr & 0x70) >> 4) + ((AAttr & 0x07) << 4)); break;
    case SGR_CONCEAL: ASaved = AAttr; AAttr = 0x00; break;
    case SGR_REVEAL: AAttr = ASaved; break;
  }
  return s.Part;
}

// A parameter past the kept ones: the colours so far applied, and this one on top.
void FoldParam(const TTokCsi &ACsi, int32_t AValue) {
  if (!g.Folding) {
    g.Folding = true;
    g.FoldAttr = GetTextAttr();
    g.FoldSaved = g.AnsiAttr;
    for (int i = 0; i < ACsi.Count; i++) SgrStep(g.FoldAttr, g.FoldSaved, ACsi.Params[i]);
  }
  SgrStep(g.FoldAttr, g.FoldSaved, AValue);
}

void Move(int64_t AX, int64_t AY) {
  // Past 255 is beyond every window; cut to a byte it would land somewhere near the top.
  if (AX < 1 || AY < 1 || AX > 255 || AY > 255) return;
  GotoXY(static_cast<uint8_t>(AX), static_cast<uint8_t>(AY));
}

// Colour changes that leave both attributes as they are go no further: the console is not
// entered for them, and most of what the door sends restates the colour in force.
bool Unchanged(uint8_t ATracked, uint8_t ANew) { return ANew == ATracked && TextAttr == ATracked; }

// SGR, inside the reader like HandleCode.
[[gnu::always_inline]] inline void SelectGraphicRendition(const int32_t *AParams, int ACount) {
  if (g.Folding) {
    if (!Unchanged(GetTextAttr(), g.FoldAttr)) SetTextAttr(g.FoldAttr);
    g.AnsiAttr = g.FoldSaved;
    return;
  }
  // The parameters left to right on the tracked attribute; the console's takes the result
  // once, as it would have taken each through SetTextAttr, SetTextColour or
  // SetTextBackground: the parts no parameter set stay as they are.
  const uint8_t from = GetTextAttr();
  uint8_t a = from;
  uint8_t set = 0;
  for (int i = 0; i < ACount; i++) set |= SgrStep(a, g.AnsiAttr, AParams[i]);
  if (set == 0) return;
  if (set == SGR_ALL || TextAttr == from) {
    if (!Unchanged(from, a)) SetTextAttr(a);
    return;
  }
  // The console's attribute was changed behind crt2's back: only the parts set follow.
  if (set & SGR_COLOUR) SetTextColour(static_cast<uint8_t>(a & 0x0F));
  if (set & SGR_BACKGROUND) SetTextBackground(static_cast<uint8_t>((a >> 4) & 0x07));
}

// The cursor and the window, read from the console only by the sequences that need them.
struct TPlace {
  int64_t X, Y, W, H;
};

TPlace Place(bool AWindow) {
  TPlace at{WhereX(), WhereY(), 0, 0};
  if (AWindow) {
    const uint16_t lo = WindMin(), hi = WindMax();
    at.W = (hi & 0xFF) - (lo & 0xFF) + 1;
    at.H = (hi >> 8) - (lo >> 8) + 1;
  }
  return at;
}

// The sequences that move from the cursor or the window's edge, apart from HandleCode: the
// colours and moves that doors send most then need no more than a light frame.
[[gnu::noinline]] void MoveFromCursor(uint8_t ACode, int64_t ACount) {
  const int64_t n = ACount;
  // Up, back, the preceding line and a save need no window edge.
  const TPlace at = Place(ACode != 'A' && ACode != 'D' && ACode != 'F' && ACode != 's');
  switch (ACode) {
    case 'A': Move(at.X, std::max<int64_t>(at.Y - n, 1)); break;  // CUU, cursor up
    case 'B': Move(at.X, std::min(at.Y + n, at.H)); break;         // CUD, cursor down
    case 'C': Move(std::min(at.X + n, at.W), at.Y); break;         // CUF, cursor forward
    case 'D': Move(std::max<int64_t>(at.X - n, 1), at.Y); break;  // CUB, cursor backward
    case 'E': Move(1, std::min(at.Y + n, at.H)); break;            // CNL, next line
    case 'F': Move(1, std::max<int64_t>(at.Y - n, 1)); break;     // CPL, preceding line
    case 'G':                                                      // CHA, column absolute
      if (n <= at.W) Move(n, at.Y);
      break;
    case 'L': case 'M': {  // IL, DL
      // Inserting or deleting more rows than lie below the cursor shows nothing more.
      const int64_t rows = std::min(n, std::max<int64_t>(at.H - at.Y + 1, 0));
      for (int64_t i = 0; i < rows; i++) ACode == 'L' ? InsLine() : DelLine();
      break;
    }
    case 's': g.AnsiXY = static_cast<int32_t>(at.X + 256 * at.Y); break;  // save cursor
    default: break;
  }
}

// Carries out a control sequence; the final byte is never shown. Inside the reader, so
// the sequence need not be built in memory for it.
[[gnu::always_inline]] inline void HandleCode(const TTokCsi &ACsi) {
  const uint8_t ACode = ACsi.Final;
  // A missing parameter reads as 0; there is always a first.
  const int64_t p1 = ACsi.Params[0];
  const int64_t n = p1 > 1 ? p1 : 1;
  // What doors send most, colours and moves, before the table of the rest.
  if (ACode == 'm') return SelectGraphicRendition(ACsi.Params, ACsi.Count);  // SGR
  if (ACode == 'H' || ACode == 'f') {  // CUP, HVP: row;column, unclamped
    return Move(std::max<int64_t>(ACsi.Count > 1 ? ACsi.Params[1] : 0, 1), std::max<int64_t>(p1, 1));
  }
  switch (ACode) {
    case 'J':                                    // ED, only the whole page
      if (p1 == 2) ClrScr();
      return;
    case 'K':                                    // EL, only to the line's end
      if (p1 == 0) ClrEol();
      return;
    case 'h':                                    // SM, only the cursor
      if (p1 == 25) CursorOn();
      return;
    case 'l':                                    // RM, only the cursor
      if (p1 == 25) CursorOff();
      return;
    case 'u': Move(g.AnsiXY & 0xFF, (g.AnsiXY >> 8) & 0xFF); return;  // restore cursor
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
    case 'L': case 'M': case 's': MoveFromCursor(ACode, n); return;
    default: return;  // scrolls, reports and the rest are not carried out here
  }
}

// A sequence is built in place and becomes one string, or is written as it is.
using TSequence = TAnsiSequence;

void PutCsi(TSequence &ASeq) {
  ASeq.Bytes[ASeq.Len++] = static_cast<char>(ESC);
  ASeq.Bytes[ASeq.Len++] = '[';
}

void PutChar(TSequence &ASeq, char ACh) { ASeq.Bytes[ASeq.Len++] = ACh; }

// Plain decimal, no sign or leading zeros.
void PutNumber(TSequence &ASeq, uint8_t AValue) {
  if (AValue >= 100) {
    ASeq.Bytes[ASeq.Len++] = static_cast<char>('0' + AValue / 100);
    AValue %= 100;
    ASeq.Bytes[ASeq.Len++] = static_cast<char>('0' + AValue / 10);
    AValue %= 10;
  } else if (AValue >= 10) {
    ASeq.Bytes[ASeq.Len++] = static_cast<char>('0' + AValue / 10);
    AValue %= 10;
  }
  ASeq.Bytes[ASeq.Len++] = static_cast<char>('0' + AValue);
}

void PutCsi(TSequence &ASeq, uint8_t AValue, char AFinal) {
  PutCsi(ASeq);
  PutNumber(ASeq, AValue);
  PutChar(ASeq, AFinal);
}

// SGR 40-47.
void PutBackground(TSequence &ASeq, uint8_t AColour) {
  PutCsi(ASeq);
  PutChar(ASeq, '4');
  PutChar(ASeq, static_cast<char>('0' + AnsiColours[AColour % 8]));
  PutChar(ASeq, 'm');
}

void PutColour(TSequence &ASeq, uint8_t AColour) {
  const int c = AColour % 16;
  PutCsi(ASeq);
  PutChar(ASeq, c >= 8 ? '1' : '0');
  PutChar(ASeq, ';');
  PutChar(ASeq, '3');  // SGR 30-37
  PutChar(ASeq, static_cast<char>('0' + AnsiColours[c & 7]));
  PutChar(ASeq, 'm');
  // SGR 0 also resets the caller's background, so the tracked one is sent again.
  if (c < 8) PutBackground(ASeq, static_cast<uint8_t>(GetTextAttr() >> 4));
}

std::string Text(const TSequence &ASeq) { return std::string(ASeq.Bytes, ASeq.Len); }

std::string Csi(uint8_t AValue, char AFinal) {
  TSequence seq;
  PutCsi(seq, AValue, AFinal);
  return Text(seq);
}

// Text is painted and control sequences carried out; strings (a sixel picture, a title)
// and music strings are not shown, as on a caller's terminal that takes them.
struct TPainter : TTokHandler {
  void Text(std::string_view ARun) { ConsoleWrite(ARun); }
  [[gnu::always_inline]] void Csi(const TTokCsi &ACsi) {
    HandleCode(ACsi);
    g.Folding = false;
  }
  void ExtraParam(const TTokCsi &ACsi, int32_t AValue) { FoldParam(ACsi, AValue); }
};

}  // namespace

void AnsiReset() { g = State{}; }

TAnsiParserState AnsiCurrentState() {
  switch (g.Tok.State) {
    case TTokState::Ground: return TAnsiParserState::None;
    case TTokState::Escape: return TAnsiParserState::HaveEscape;
    case TTokState::CsiEntry: case TTokState::CsiParam: return TAnsiParserState::HaveBracket;
    case TTokState::String: case TTokState::StringEsc: return TAnsiParserState::InString;
    case TTokState::Music: return TAnsiParserState::InMusic;
  }
  return TAnsiParserState::None;
}

void AnsiWrite(std::string_view AText) {
  TPainter painter;
  TokRead(g.Tok, AText, painter);
}

std::string AnsiBlink(bool ABlink) {
  if (ABlink) return "\x1b[5m";
  const uint8_t t = GetTextAttr();
  TSequence seq;
  PutCsi(seq, 0, 'm');
  PutBackground(seq, static_cast<uint8_t>(t >> 4));
  PutColour(seq, static_cast<uint8_t>(t & 15));
  return Text(seq);
}

std::string AnsiClrScr() { return "\x1b[2J\x1b[1;1f"; }

std::string AnsiCursorDown(uint8_t ACount) { return Csi(ACount, 'B'); }
std::string AnsiCursorLeft(uint8_t ACount) { return Csi(ACount, 'D'); }
std::string AnsiCursorRight(uint8_t ACount) { return Csi(ACount, 'C'); }
std::string AnsiCursorUp(uint8_t ACount) { return Csi(ACount, 'A'); }
std::string AnsiCursorSave() { return "\x1b[s"; }
std::string AnsiCursorRestore() { return "\x1b[u"; }

TAnsiSequence AnsiGotoXYSequence(uint8_t AX, uint8_t AY) {
  TSequence seq;
  PutCsi(seq);
  PutNumber(seq, AY);
  PutChar(seq, ';');
  PutNumber(seq, AX);
  PutChar(seq, 'f');
  return seq;
}

TAnsiSequence AnsiTextAttrSequence(uint8_t AAttr) {
  TSequence seq;
  PutColour(seq, AAttr & 15);
  PutBackground(seq, static_cast<uint8_t>(AAttr >> 4));
  return seq;
}

TAnsiSequence AnsiTextBackgroundSequence(uint8_t AColour) {
  TSequence seq;
  PutBackground(seq, AColour);
  return seq;
}

TAnsiSequence AnsiTextColourSequence(uint8_t AColour) {
  TSequence seq;
  PutColour(seq, AColour);
  return seq;
}

std::string AnsiGotoXY(uint8_t AX, uint8_t AY) { return Text(AnsiGotoXYSequence(AX, AY)); }
std::string AnsiTextAttr(uint8_t AAttr) { return Text(AnsiTextAttrSequence(AAttr)); }
std::string AnsiTextBackground(uint8_t AColour) { return Text(AnsiTextBackgroundSequence(AColour)); }
std::string AnsiTextColour(uint8_t AColour) { return Text(AnsiTextColourSequence(AColour)); }
