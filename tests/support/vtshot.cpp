/*
 * Turns a TVtScreen into a snapshot that compares as plain integers and names the first
 * difference. Each cell is one 32-bit value: the code point in bits 0-20, and above it a look made
 * of the PC foreground, the background, and the blink, underline and reverse marks.
 * VtShotDifference checks cells first, then size, then the cursor. TTelnetData::Take strips telnet
 * commands from received bytes and keeps its place between calls.
 */
#include "vtshot.h"

namespace {

constexpr uint8_t ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint32_t PcColour(const VTermColor &AColour, uint32_t ADefault) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&AColour) || VTERM_COLOR_IS_DEFAULT_BG(&AColour) ||
      !VTERM_COLOR_IS_INDEXED(&AColour) || AColour.indexed.idx > 15)
    return ADefault;
  return ANSI_TO_PC[AColour.indexed.idx & 7] | (AColour.indexed.idx & 8);
}

// Bold shows as the bright colour, whether the terminal keeps it in the colour or apart.
uint32_t Look(const VTermScreenCell &ACell, bool ABlank, uint8_t ADefault) {
  // Bold adds bit 3, so bold red and bright red pack the same.
  const uint32_t Fg = PcColour(ACell.fg, ADefault & 0x0Fu) | (ACell.attrs.bold ? 8 : 0);
  const uint32_t Bg = PcColour(ACell.bg, ADefault >> 4) & 7;
  const uint32_t Marks = (ACell.attrs.blink ? 1u : 0u) | (ACell.attrs.underline ? 2u : 0u) |
                         (ACell.attrs.reverse ? 4u : 0u);
  // A blank shows no foreground, so only the visible background and the marks count. Under reverse
  // that background is the foreground's low three bits: fg 0x0E reversed gives 6 << 4 plus the
  // reverse mark.
  if (ABlank) return (ACell.attrs.reverse ? Fg & 7 : Bg) << 4 | Marks << 8;
  return Fg | Bg << 4 | Marks << 8;
}

// Unpacks a cell: printable ASCII in quotes, anything else as # and its decimal code, then the
// look.
std::string Describe(uint32_t ACell) {
  const uint32_t Ch = ACell & 0x1FFFFF;
  std::string S = "'";
  S += Ch >= 0x20 && Ch < 0x7F ? std::string(1, static_cast<char>(Ch)) : "#" + std::to_string(Ch);
  return S + "' look " + std::to_string(ACell >> 21);
}

}  // namespace

TVtShot VtShot(const TVtScreen &AVt) {
  TVtShot S;
  int Rows = 0;
  vterm_get_size(AVt.Term, &Rows, &S.Cols);
  S.Cells.reserve(static_cast<size_t>(Rows * S.Cols));
  for (int Y = 0; Y < Rows; ++Y) {
    for (int X = 0; X < S.Cols; ++X) {
      VTermScreenCell Cell{};
      vterm_screen_get_cell(AVt.Screen, VTermPos{Y, X}, &Cell);
      const uint32_t Ch = Cell.chars[0] ? Cell.chars[0] : ' ';
      S.Cells.push_back(Ch | Look(Cell, Ch == ' ', AVt.DefaultAttr) << 21);
    }
  }
  S.X = VtCursorX(AVt);
  S.Y = VtCursorY(AVt);
  S.Visible = AVt.CursorVisible;
  return S;
}

// The shared cells are compared first, so sizes are blamed only when those agree. Index 81 with 80
// columns is cell 2,2. An empty result means no difference.
std::string VtShotDifference(const TVtShot &AWant, const TVtShot &AGot) {
  for (size_t I = 0; I < AWant.Cells.size() && I < AGot.Cells.size(); ++I) {
    if (AWant.Cells[I] == AGot.Cells[I]) continue;
    const int X = static_cast<int>(I) % AWant.Cols + 1, Y = static_cast<int>(I) / AWant.Cols + 1;
    return "cell " + std::to_string(X) + "," + std::to_string(Y) + ": " + Describe(AWant.Cells[I]) +
           " wanted, " + Describe(AGot.Cells[I]) + " shown";
  }
  if (AWant.Cells.size() != AGot.Cells.size()) return "screen sizes differ";
  if (AWant.X != AGot.X || AWant.Y != AGot.Y)
    return "cursor at " + std::to_string(AGot.X) + "," + std::to_string(AGot.Y) + ", wanted at " +
           std::to_string(AWant.X) + "," + std::to_string(AWant.Y);
  if (AWant.Visible != AGot.Visible) return AWant.Visible ? "cursor hidden" : "cursor shown";
  return "";
}

// FState 0 is data, 1 follows IAC (0xFF), and 2 waits for the option byte after 0xFB-0xFE. IAC IAC
// keeps one 0xFF, and any other command byte is dropped. FState survives calls, so a command split
// across reads is still removed.
std::string TTelnetData::Take(std::string_view ABytes) {
  std::string Data;
  for (char C : ABytes) {
    const uint8_t B = static_cast<uint8_t>(C);
    if (FState == 1) {
      if (B == 0xFF) Data += C;
      FState = (B >= 0xFB && B <= 0xFE) ? 2 : 0;
    } else if (FState == 2) {
      FState = 0;
    } else if (B == 0xFF) {
      FState = 1;
    } else {
      Data += C;
    }
  }
  return Data;
}
