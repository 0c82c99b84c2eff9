// The screen the door draws on: 80x25 cells, the text window, the cursor and text output.
// What reaches the sysop's terminal, and when, is console_term.cpp's business.
#include <algorithm>
#include <bit>
#include <cstring>

#include "doorkit/console.h"
#include "console_parts.h"
#include "word_bytes.h"

uint8_t TextAttr = 0x07;

namespace {

constexpr uint32_t ALL_ROWS = (1u << CONSOLE_ROWS) - 1;

struct State {
  TConsoleCell Cells[CONSOLE_ROWS][CONSOLE_COLS] = {};
  // Window corners and cursor, absolute and 1-based; the cursor is always inside the window.
  int X1 = 1, Y1 = 1, X2 = CONSOLE_COLS, Y2 = CONSOLE_ROWS;
  int CX = 1, CY = 1;
  bool CursorVisible = true;
  uint32_t DirtyRows = ALL_ROWS;
};

constexpr State FreshState() {
  State S;
  for (auto &Row : S.Cells)
    for (auto &C : Row) C = {' ', 0x07};
  return S;
}

constinit State g = FreshState();

void Blank(int AY, int AFrom, int ATo) {
  TConsoleCell *Row = g.Cells[AY - 1];
  const TConsoleCell B{' ', TextAttr};
  for (int X = AFrom; X <= ATo; X++) Row[X - 1] = B;
  g.DirtyRows |= 1u << (AY - 1);
}

// Rows ATop..ABottom of the window take the contents of the row below (AUp) or above.
void ShiftRows(int ATop, int ABottom, bool AUp) {
  const size_t Bytes = sizeof(TConsoleCell) * (g.X2 - g.X1 + 1);
  if (AUp) {
    for (int Y = ATop; Y < ABottom; Y++)
      std::memcpy(&g.Cells[Y - 1][g.X1 - 1], &g.Cells[Y][g.X1 - 1], Bytes);
    Blank(ABottom, g.X1, g.X2);
  } else {
    for (int Y = ABottom; Y > ATop; Y--)
      std::memcpy(&g.Cells[Y - 1][g.X1 - 1], &g.Cells[Y - 2][g.X1 - 1], Bytes);
    Blank(ATop, g.X1, g.X2);
  }
  for (int Y = ATop; Y <= ABottom; Y++) g.DirtyRows |= 1u << (Y - 1);
}

void LineFeed() {
  if (g.CY < g.Y2)
    g.CY++;
  else
    ShiftRows(g.Y1, g.Y2, true);
}

// The bytes below 0x0E that act rather than show: BEL, BS, LF and CR.
constexpr uint32_t CONTROLS = 1u << '\a' | 1u << '\b' | 1u << '\n' | 1u << '\r';
bool IsControl(uint8_t ACh) { return ACh < 0x0E && (CONTROLS >> ACh & 1u) != 0; }

// Glyphs from AFrom on, eight at a time while none of the eight is below 0x0E: each byte
// spread to a cell's character, the attribute in the byte above it. Returns where it
// stopped. Apart from PutGlyphs, so a write of a glyph or two needs few registers.
[[gnu::noinline]] const uint8_t *PutEights(const uint8_t *AFrom, const uint8_t *ALast, TConsoleCell *ACell,
                                           uint8_t AAttr) {
  const uint8_t *p = AFrom;
  if constexpr (std::endian::native == std::endian::little && sizeof(TConsoleCell) == 2) {
    const uint64_t attrs = 0x0100010001000100u * AAttr;
    for (; ALast - p >= 8; p += 8, ACell += 8) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      if (WordBytesBelow(x, 0x0E) != 0) break;
      uint64_t cells[2];
      for (int half = 0; half < 2; half++) {
        uint64_t c = half ? x >> 32 : x & 0xFFFFFFFFu;
        c = (c | c << 16) & 0x0000FFFF0000FFFFu;
        c = (c | c << 8) & 0x00FF00FF00FF00FFu;
        cells[half] = c | attrs;
      }
      std::memcpy(ACell, cells, sizeof cells);
    }
  }
  return p;
}

// Glyphs from AFrom on, up to ALast or the first control, into cells from ACell on.
// Returns where it stopped.
const uint8_t *PutGlyphs(const uint8_t *AFrom, const uint8_t *ALast, TConsoleCell *ACell, uint8_t AAttr) {
  const uint8_t *p = ALast - AFrom >= 8 ? PutEights(AFrom, ALast, ACell, AAttr) : AFrom;
  ACell += p - AFrom;
  for (; p < ALast && !IsControl(*p); ++p) *ACell++ = {*p, AAttr};
  return p;
}

// Text output, run by run.
[[gnu::noinline]] void WriteRuns(std::string_view AText) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(AText.data());
  const uint8_t *const end = p + AText.size();
  while (p < end) {
    // A run of glyphs, up to the window's right edge or a control.
    const uint8_t *const last = p + std::min<ptrdiff_t>(end - p, g.X2 - g.CX + 1);
    const uint8_t *const next = PutGlyphs(p, last, &g.Cells[g.CY - 1][g.CX - 1], TextAttr);
    if (next != p) {
      g.DirtyRows |= 1u << (g.CY - 1);
      g.CX += static_cast<int>(next - p);
      p = next;
      if (g.CX > g.X2) {
        g.CX = g.X1;
        LineFeed();
      }
      continue;
    }
    const uint8_t Ch = *p++;
    if (Ch == '\r')
      g.CX = g.X1;
    else if (Ch == '\n')
      LineFeed();
    else if (Ch == '\b' && g.CX > g.X1)
      g.CX--;
  }
}

}  // namespace

void ConsoleScreenReset() {
  g = FreshState();
  TextAttr = 0x07;
}

void Window(uint8_t X1, uint8_t Y1, uint8_t X2, uint8_t Y2) {
  ConsoleEnter();
  if (X1 < 1 || Y1 < 1 || X2 > CONSOLE_COLS || Y2 > CONSOLE_ROWS || X1 > X2 || Y1 > Y2) return;
  g.X1 = X1;
  g.Y1 = Y1;
  g.X2 = X2;
  g.Y2 = Y2;
  g.CX = X1;
  g.CY = Y1;
}

uint16_t WindMin() {
  ConsoleEnter();
  return static_cast<uint16_t>(((g.Y1 - 1) << 8) | (g.X1 - 1));
}

uint16_t WindMax() {
  ConsoleEnter();
  return static_cast<uint16_t>(((g.Y2 - 1) << 8) | (g.X2 - 1));
}

void GotoXY(uint8_t X, uint8_t Y) {
  ConsoleEnter();
  const int CX = g.X1 + X - 1, CY = g.Y1 + Y - 1;
  if (X < 1 || Y < 1 || CX > g.X2 || CY > g.Y2) return;
  g.CX = CX;
  g.CY = CY;
}

uint8_t WhereX() {
  ConsoleEnter();
  return static_cast<uint8_t>(g.CX - g.X1 + 1);
}

uint8_t WhereY() {
  ConsoleEnter();
  return static_cast<uint8_t>(g.CY - g.Y1 + 1);
}

void TextColor(uint8_t AColour) {
  ConsoleEnter();
  TextAttr = static_cast<uint8_t>((TextAttr & 0x70) | (AColour & 0x8F));
}

void TextBackground(uint8_t AColour) {
  ConsoleEnter();
  TextAttr = static_cast<uint8_t>(((AColour << 4) & 0x70) | (TextAttr & 0x8F));
}

void ClrScr() {
  ConsoleEnter();
  for (int Y = g.Y1; Y <= g.Y2; Y++) Blank(Y, g.X1, g.X2);
  g.CX = g.X1;
  g.CY = g.Y1;
}

void ClrEol() {
  ConsoleEnter();
  Blank(g.CY, g.CX, g.X2);
}

void InsLine() {
  ConsoleEnter();
  ShiftRows(g.CY, g.Y2, false);
}

void DelLine() {
  ConsoleEnter();
  ShiftRows(g.CY, g.Y2, true);
}

void CursorOn() {
  ConsoleEnter();
  g.CursorVisible = true;
}

void CursorOff() {
  ConsoleEnter();
  g.CursorVisible = false;
}

void ConsoleWrite(std::string_view AText) {
  ConsoleEnter();
  // One glyph short of the window's edge, what a door writes most between two moves: no
  // run to measure, nothing to wrap, and no registers to keep for them.
  if (AText.size() == 1 && !IsControl(static_cast<uint8_t>(AText[0])) && g.CX < g.X2) {
    g.Cells[g.CY - 1][g.CX - 1] = {static_cast<uint8_t>(AText[0]), TextAttr};
    g.DirtyRows |= 1u << (g.CY - 1);
    g.CX++;
    return;
  }
  WriteRuns(AText);
}

void ConsoleWriteCells(uint8_t AX, uint8_t AY, std::string_view AChars, uint8_t AAttr) {
  ConsoleEnter();
  if (AX < 1 || AX > CONSOLE_COLS || AY < 1 || AY > CONSOLE_ROWS || AChars.empty()) return;
  const size_t Len = std::min(AChars.size(), static_cast<size_t>(CONSOLE_COLS + 1 - AX));
  TConsoleCell *Cell = &g.Cells[AY - 1][AX - 1];
  for (size_t I = 0; I < Len; I++) Cell[I] = {static_cast<uint8_t>(AChars[I]), AAttr};
  g.DirtyRows |= 1u << (AY - 1);
}

TConsoleCell ConsoleCell(int AX, int AY) {
  if (AX < 1 || AX > CONSOLE_COLS || AY < 1 || AY > CONSOLE_ROWS) return {' ', 0};
  return g.Cells[AY - 1][AX - 1];
}

std::string ConsoleRowText(int AY) {
  std::string R(CONSOLE_COLS, ' ');
  if (AY < 1 || AY > CONSOLE_ROWS) return R;
  for (int X = 0; X < CONSOLE_COLS; X++) R[X] = static_cast<char>(g.Cells[AY - 1][X].Ch);
  return R;
}

int ConsoleCursorX() { return g.CX; }
int ConsoleCursorY() { return g.CY; }
bool ConsoleCursorVisible() { return g.CursorVisible; }

TConsoleFrame ConsoleFrame() {
  return {g.Cells, g.DirtyRows, g.CX, g.CY, g.CursorVisible, g.Y2 < CONSOLE_ROWS ? CONSOLE_ROWS - 1 : CONSOLE_ROWS};
}

void ConsoleFrameClean() { g.DirtyRows = 0; }
