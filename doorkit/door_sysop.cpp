// The sysop's keys, from the door's own terminal or a watcher, once the door's own
// DoorOnSysopKey has not taken them: hang the caller up, give or take five minutes, chat.
// And what a watcher's listing tells about the node.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/comm.h"
#include "doorkit/console.h"
#include "doorkit/crt2.h"
#include "doorkit/door.h"
#include "console_internal.h"
#include "console_watch.h"
#include "door_private.h"

namespace {

using door_private::g;

// PC scan codes of Alt and a letter.
constexpr char SCAN_ALT_C = 0x2E;  // chat
constexpr char SCAN_ALT_G = 0x22;  // give five minutes
constexpr char SCAN_ALT_H = 0x23;  // hang up
constexpr char SCAN_ALT_T = 0x14;  // take five minutes
constexpr int32_t TIME_STEP_SECONDS = 5 * 60;

constexpr char KEY_BACKSPACE = 0x08;
constexpr char KEY_CR = 0x0D;
constexpr char KEY_ESC = 0x1B;
constexpr char KEY_DEL = 0x7F;

[[noreturn]] void SysopHangup() {
  DoorTextAttr(0x0F);
  DoorClrScr();
  DoorWriteLn();
  if (g.Stdio) {
    // A stdio door has no connection of its own to drop: it ends, and the board takes the
    // caller back. Nobody lost a carrier, so the door's hang-up handler is not called.
    DoorWriteLn("  The Sysop Has Ended This Door.  Returning To BBS...");
    door_private::EndProgram(true);
  }
  DoorWriteLn("  The Sysop Has Ended Your Call.  Goodbye...");
  // Hung up for good: the connection goes, not only this program's handle.
  CommFlushOutBuffer();
  DoorClose(true);
  if (DoorOnHangup) DoorOnHangup();
  door_private::EndProgram(true);
}

void ChangeTime(int32_t ASeconds) {
  const int64_t Max = static_cast<int64_t>(DoorDropInfo.MaxSeconds) + ASeconds;
  DoorDropInfo.MaxSeconds = static_cast<int32_t>(std::clamp<int64_t>(Max, INT32_MIN, INT32_MAX));
  // Shown at once, not on the next second.
  if (g.Stdio) {
    ConsoleWatchStatusNow();
  } else if (DoorOnStatusBar) {
    DoorOnStatusBar();
  }
}

// --- Chat: the sysop's half above, the caller's below, each typing line by line.

constexpr uint8_t CHAT_BAR = 0x1F;
constexpr uint8_t CHAT_SYSOP = 0x0E;
constexpr uint8_t CHAT_CALLER = 0x0B;
constexpr size_t CHAT_WIDTH = 78;  // the window's last column stays free: no wrap, no scroll

struct TChatHalf {
  int Top, Rows;  // window rows of its lines
  uint8_t Attr;
  std::vector<std::string> Lines;  // the ones shown, the line being typed last
};

void DrawChatLine(const TChatHalf &AHalf, size_t AIndex) {
  std::string line = AHalf.Lines[AIndex];
  line.resize(CHAT_WIDTH, ' ');
  DoorGotoXY(2, static_cast<uint8_t>(AHalf.Top + static_cast<int>(AIndex)));
  DoorTextAttr(AHalf.Attr);
  door_private::WritePlain(line);  // what they type is text, not colour codes
}

void ChatCursor(const TChatHalf &AHalf) {
  const int Row = AHalf.Top + static_cast<int>(AHalf.Lines.size()) - 1;
  DoorGotoXY(static_cast<uint8_t>(2 + AHalf.Lines.back().size()), static_cast<uint8_t>(Row));
  DoorTextAttr(AHalf.Attr);
}

void ChatNewLine(TChatHalf &AHalf) {
  if (static_cast<int>(AHalf.Lines.size()) < AHalf.Rows) {
    AHalf.Lines.emplace_back();
    return;
  }
  AHalf.Lines.erase(AHalf.Lines.begin());
  AHalf.Lines.emplace_back();
  for (size_t I = 0; I < AHalf.Lines.size(); ++I) DrawChatLine(AHalf, I);
}

void ChatKey(TChatHalf &AHalf, char AKey) {
  std::string &Line = AHalf.Lines.back();
  if (AKey == KEY_CR) {
    ChatNewLine(AHalf);
  } else if (AKey == KEY_BACKSPACE || AKey == KEY_DEL) {
    if (Line.empty()) return;
    Line.pop_back();
    ChatCursor(AHalf);
    door_private::WritePlain(" ");
  } else if (static_cast<uint8_t>(AKey) >= 0x20) {
    ChatCursor(AHalf);
    door_private::WritePlain(std::string(1, AKey));
    Line += AKey;
    if (Line.size() >= CHAT_WIDTH) ChatNewLine(AHalf);  // a long line goes on below
  } else {
    return;
  }
  ChatCursor(AHalf);
}

void DrawBar(int ARow, const std::string &AText) {
  std::string bar = AText;
  bar.resize(CHAT_WIDTH + 1, ' ');
  DoorGotoXY(1, static_cast<uint8_t>(ARow));
  DoorTextAttr(CHAT_BAR);
  door_private::WritePlain(bar);
}

// The door's screen as it was: the window's rows and the cursor, from the screen model.
struct TSavedScreen {
  int X1, Y1, X2, Y2;
  std::vector<TConsoleCell> Cells;
  uint8_t CursorX, CursorY;
  uint8_t Attr;
  std::string Picture;  // the picture the caller had, if any, and where it began
  uint8_t PictureX, PictureY;
};

TSavedScreen SaveScreen() {
  TSavedScreen S;
  S.X1 = (WindMin() & 0xFF) + 1;
  S.Y1 = (WindMin() >> 8) + 1;
  S.X2 = (WindMax() & 0xFF) + 1;
  S.Y2 = (WindMax() >> 8) + 1;
  for (int Y = S.Y1; Y <= S.Y2; ++Y)
    for (int X = S.X1; X <= S.X2; ++X) S.Cells.push_back(ConsoleCell(X, Y));
  S.CursorX = WhereX();
  S.CursorY = WhereY();
  S.Attr = GetTextAttr();
  S.Picture = g.Picture;
  S.PictureX = g.PictureX;
  S.PictureY = g.PictureY;
  return S;
}

// A full SGR for a PC attribute, as the caller's terminal takes colours.
std::string Sgr(uint8_t AAttr) {
  std::string S = "\x1b[0";
  if (AAttr & 0x08) S += ";1";
  if (AAttr & 0x80) S += ";5";
  S += ";3" + std::to_string(AnsiColours[AAttr & 7]);
  S += ";4" + std::to_string(AnsiColours[(AAttr >> 4) & 7]) + "m";
  return S;
}

// Both screens get the saved one back: the sysop's cell by cell, the caller's as a redraw
// of every row (but the window's last cell, which would scroll a terminal of that size).
// Where the caller had a picture, the window is cleared, the picture sent again and only
// the cells that are not black blanks drawn over it, so that it shows where it showed.
void RestoreScreen(const TSavedScreen &AS) {
  const int Width = AS.X2 - AS.X1 + 1;
  const bool Picture = !AS.Picture.empty() && door_private::CallerLinked();
  if (Picture) {
    CommWrite(Sgr(0x07) + AnsiClrScr() + AnsiGotoXY(AS.PictureX, AS.PictureY));
    g.PictureX = AS.PictureX;
    g.PictureY = AS.PictureY;
    g.DisplayingSixel = true;  // the caller's alone, as when it was first shown
    door_private::WritePlain(AS.Picture);
    g.DisplayingSixel = false;
  }
  std::string Caller;
  for (int Y = AS.Y1; Y <= AS.Y2; ++Y) {
    const TConsoleCell *Row = &AS.Cells[static_cast<size_t>((Y - AS.Y1) * Width)];
    const int Last = Y == AS.Y2 ? Width - 1 : Width;
    if (!Picture) Caller += AnsiGotoXY(1, static_cast<uint8_t>(Y - AS.Y1 + 1));
    for (int X = 0; X < Width;) {
      int End = X;
      std::string Run;
      while (End < Width && Row[End].Attr == Row[X].Attr) Run += static_cast<char>(Row[End++].Ch);
      ConsoleWriteCells(static_cast<uint8_t>(AS.X1 + X), static_cast<uint8_t>(Y), Run, Row[X].Attr);
      const bool Blank = (Row[X].Attr & 0x70) == 0 && Run.find_first_not_of(' ') == std::string::npos;
      if (X < Last && !(Picture && Blank)) {
        if (Picture) Caller += AnsiGotoXY(static_cast<uint8_t>(X + 1), static_cast<uint8_t>(Y - AS.Y1 + 1));
        Caller += Sgr(Row[X].Attr);
        Caller += Run.substr(0, static_cast<size_t>(std::min(End, Last) - X));
      }
      X = End;
    }
  }
  Caller += AnsiGotoXY(AS.CursorX, AS.CursorY) + Sgr(AS.Attr);
  if (door_private::CallerLinked()) CommWrite(Caller);
  SetTextAttr(AS.Attr);
  GotoXY(AS.CursorX, AS.CursorY);
}

void SysopChat() {
  const TSavedScreen Saved = SaveScreen();
  g.Chatting = true;
  g.ChatEnd = false;

  DoorTextAttr(0x07);
  DoorClrScr();
  DrawBar(1, "  Chat with the sysop: type and press Enter; the sysop ends the chat.");
  DrawBar(12, "  The caller");
  TChatHalf Sysop{2, 10, CHAT_SYSOP, {""}};
  TChatHalf Caller{13, 11, CHAT_CALLER, {""}};
  ChatCursor(Caller);

  for (;;) {
    // Nobody is idle while they chat.
    DoorLastKey.Time = door_private::Now();
    while (!g.ChatEnd && !DoorKeyPressed()) {
      DoorLastKey.Time = door_private::Now();
      door_private::WaitForKey();
    }
    if (g.ChatEnd) break;
    const char Key = DoorReadKey();
    const bool FromSysop = DoorLastKey.Location == lkSysop;
    if (DoorLastKey.Extended) continue;
    if (FromSysop && Key == KEY_ESC) break;
    ChatKey(FromSysop ? Sysop : Caller, Key);
  }

  RestoreScreen(Saved);
  DoorLastKey.Time = door_private::Now();
  g.Chatting = false;
  g.ChatEnd = false;
}

}  // namespace

bool door_private::KitSysopKey(char AScan) {
  switch (AScan) {
    case SCAN_ALT_H:
      SysopHangup();
    case SCAN_ALT_G:
      ChangeTime(TIME_STEP_SECONDS);
      return true;
    case SCAN_ALT_T:
      ChangeTime(-TIME_STEP_SECONDS);
      return true;
    case SCAN_ALT_C:
      if (g.Chatting) {
        g.ChatEnd = true;
      } else {
        SysopChat();
      }
      return true;
    default:
      return false;
  }
}

void door_private::WatchInfo(TWatchHello &AHello) {
  AHello.Node = DoorDropInfo.Node;
  AHello.Caller = DoorDropInfo.RealName.empty() ? DoorDropInfo.Alias : DoorDropInfo.RealName;
  AHello.Door = DoorProgramNameAndVersion;
  AHello.Board = DoorDropInfo.BoardName;
  AHello.Program = g.ProgramFileName;
  AHello.Pid = static_cast<int32_t>(getpid());
  AHello.Limits = DoorSession.Events;
  AHello.SecondsLeft = DoorSecondsLeft();
  AHello.SecondsIdle = DoorSecondsIdle();
}

void door_private::SayWatchRefused() {
  const std::string &Why = ConsoleWatchRefusal();
  if (Why.empty()) return;
  // Standard error is the board's log or the sysop's terminal, except for a stdio door
  // started on the caller's own terminal.
  struct stat Err{}, Out{};
  if (g.Stdio && fstat(STDERR_FILENO, &Err) == 0 && fstat(STDOUT_FILENO, &Out) == 0 && Err.st_dev == Out.st_dev &&
      Err.st_ino == Out.st_ino)
    return;
  std::fprintf(stderr, "%s: the sysop's view is off: %s\n", g.ProgramFileName.c_str(), Why.c_str());
}

void door_private::WatchStatusRow(TConsoleCell *ARow) {
  // The door's own status bar, drawn where a link session has it and taken off again: on a
  // stdio door that row is the caller's.
  TConsoleCell Saved[CONSOLE_COLS];
  for (int X = 0; X < CONSOLE_COLS; ++X) Saved[X] = ConsoleCell(X + 1, CONSOLE_ROWS);
  if (DoorOnStatusBar) DoorOnStatusBar();
  for (int X = 0; X < CONSOLE_COLS; ++X) {
    ARow[X] = ConsoleCell(X + 1, CONSOLE_ROWS);
    const char Ch = static_cast<char>(Saved[X].Ch);
    ConsoleWriteCells(static_cast<uint8_t>(X + 1), CONSOLE_ROWS, std::string_view(&Ch, 1), Saved[X].Attr);
  }
}
