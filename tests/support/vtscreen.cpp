/*
 * Wraps a libvterm terminal and its screen layer so tests can feed bytes and read cells back in
 * console terms. The constructor sizes the terminal, picks UTF-8 or 8-bit input, attaches a
 * callback that keeps CursorVisible current and hard-resets the screen. VtFeed writes bytes in,
 * and VtReplies drains what the terminal sent back. The readers turn 1-based column-first
 * positions into libvterm's 0-based row-first ones and map indexed colours 0-15 to PC numbers,
 * falling back to DefaultAttr.
 */
#include "vtscreen.h"

namespace {

// ANSI colour number 0-7 to PC colour number (the table is its own inverse).
constexpr uint8_t ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Only cursor visibility is kept, in the TVtScreen passed as user data; returning 1 tells libvterm
// the property was taken.
int OnTermProp(VTermProp AProp, VTermValue *AValue, void *AUser) {
  if (AProp == VTERM_PROP_CURSORVISIBLE) static_cast<TVtScreen *>(AUser)->CursorVisible = AValue->boolean;
  return 1;
}

// Only the property slot is filled; the other screen callbacks stay null.
const VTermScreenCallbacks CALLBACKS = {
    nullptr, nullptr, nullptr, OnTermProp, nullptr, nullptr, nullptr, nullptr,
};

// 1-based column-first becomes 0-based row-first: AX 3, AY 2 reads VTermPos{1, 2}.
VTermScreenCell CellAt(const TVtScreen &AVt, int AX, int AY) {
  VTermScreenCell Cell{};
  vterm_screen_get_cell(AVt.Screen, VTermPos{AY - 1, AX - 1}, &Cell);
  return Cell;
}

// Default, RGB and out-of-range colours all give ADefault. The low three bits go through the table
// and bit 3 stays as the bright bit: index 9 gives ANSI_TO_PC[1] | 8 = 12.
uint8_t PcColour(const VTermColor &AColour, uint8_t ADefault) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&AColour) || VTERM_COLOR_IS_DEFAULT_BG(&AColour) ||
      !VTERM_COLOR_IS_INDEXED(&AColour) || AColour.indexed.idx > 15)
    return ADefault;
  const uint8_t Idx = AColour.indexed.idx;
  return static_cast<uint8_t>(ANSI_TO_PC[Idx & 7] | (Idx & 8));
}

// The byte count follows the range, 1 to 4; for example 0xE9 is below 0x800 and gives 0xC3 0xA9.
void AppendUtf8(std::string &AOut, uint32_t ACode) {
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACode >> 6));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACode >> 12));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACode >> 18));
    AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}

}  // namespace

// libvterm takes rows before columns, and the hard reset (1) starts from a blank screen.
TVtScreen::TVtScreen(int ACols, int ARows, bool AUtf8) {
  Term = vterm_new(ARows, ACols);
  vterm_set_utf8(Term, AUtf8 ? 1 : 0);
  Screen = vterm_obtain_screen(Term);
  vterm_screen_set_callbacks(Screen, &CALLBACKS, this);
  vterm_screen_reset(Screen, 1);
}

TVtScreen::~TVtScreen() { vterm_free(Term); }

void VtFeed(TVtScreen &AVt, std::string_view ABytes) {
  vterm_input_write(AVt.Term, ABytes.data(), ABytes.size());
  vterm_screen_flush_damage(AVt.Screen);
}

// Reads until libvterm has nothing left, so each reply is handed out once.
std::string VtReplies(TVtScreen &AVt) {
  std::string Out;
  char Buf[256];
  for (size_t N; (N = vterm_output_read(AVt.Term, Buf, sizeof Buf)) > 0;) Out.append(Buf, N);
  return Out;
}

void VtResize(TVtScreen &AVt, int ACols, int ARows) { vterm_set_size(AVt.Term, ARows, ACols); }

uint32_t VtChar(const TVtScreen &AVt, int AX, int AY) {
  const VTermScreenCell Cell = CellAt(AVt, AX, AY);
  return Cell.chars[0] ? Cell.chars[0] : ' ';
}

// Bright yellow (index 11) on blue (index 4) gives 0x0E | 0x10 = 0x1E. The background is masked to
// 0-7, so a bright background loses its bit 3.
uint8_t VtAttr(const TVtScreen &AVt, int AX, int AY) {
  const VTermScreenCell Cell = CellAt(AVt, AX, AY);
  return static_cast<uint8_t>(PcColour(Cell.fg, AVt.DefaultAttr & 0x0F) | (PcColour(Cell.bg, AVt.DefaultAttr >> 4) & 7) << 4 |
                              (Cell.attrs.blink ? 0x80 : 0));
}

// The width is read from libvterm on each call, so it follows VtResize.
std::string VtRowText(const TVtScreen &AVt, int AY) {
  int Cols = 0, Rows = 0;
  vterm_get_size(AVt.Term, &Rows, &Cols);
  std::string R;
  for (int X = 1; X <= Cols; X++) AppendUtf8(R, VtChar(AVt, X, AY));
  return R;
}

// libvterm counts from 0; the +1 here and in VtCursorY matches the 1-based readers.
int VtCursorX(const TVtScreen &AVt) {
  VTermPos P{};
  vterm_state_get_cursorpos(vterm_obtain_state(AVt.Term), &P);
  return P.col + 1;
}

int VtCursorY(const TVtScreen &AVt) {
  VTermPos P{};
  vterm_state_get_cursorpos(vterm_obtain_state(AVt.Term), &P);
  return P.row + 1;
}
