// Door output: one road to both screens, with pipe and backtick colour codes, the
// screen-control wrappers and the file displays.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ansi_internal.h"
#include "comm_internal.h"
#include "doorkit/ansi.h"
#include "doorkit/comm.h"
#include "doorkit/console.h"
#include "doorkit/crt2.h"
#include "doorkit/door.h"
#include "door_private.h"
#include "doorkit/stringutils.h"

namespace {

using door_private::g;

bool IsHexDigit(char AChar) {
  return (AChar >= '0' && AChar <= '9') || (AChar >= 'A' && AChar <= 'F') ||
         (AChar >= 'a' && AChar <= 'f');
}

// Code texts written by the backtick codes themselves.
constexpr std::string_view MORE_PROMPT = "`r0  `2<`0MORE`2>";
constexpr std::string_view MORE_ERASE = "\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\b";
constexpr std::string_view SPINNER =
    "|`w`d\\`w`d-`w`d/`w`d|`w`d\\`w`d-`w`d/`w`d|`w`d `d";

void BacktickCode(std::string_view AText, size_t &AIndex) {
  char code = AText[AIndex + 1];
  size_t used = 2;
  switch (code) {
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      DoorTextColourAndBlink(static_cast<uint8_t>(code - '0'), false);
      break;
    case '0': DoorTextColourAndBlink(10, false); break;
    case '!': DoorTextColourAndBlink(11, false); break;
    case '@': DoorTextColourAndBlink(12, false); break;
    case '#': DoorTextColourAndBlink(13, false); break;
    case '$': DoorTextColourAndBlink(14, false); break;
    case '%': DoorTextColourAndBlink(15, false); break;
    case '*': DoorTextColourAndBlink(0, false); break;
    case 'b': DoorTextColourAndBlink(4, true); break;
    case 'y': DoorTextColourAndBlink(14, true); break;
    case 'c':
      DoorTextAttr(7);
      DoorClrScr();
      DoorWrite("\r\n\r\n");
      break;
    case 'd': DoorWrite("\b"); break;
    case 'k':
      DoorWrite(MORE_PROMPT);
      DoorReadKey();
      DoorWrite(MORE_ERASE);
      break;
    case 'l': Delay(500); break;
    case 'w': Delay(100); break;
    case 'x': DoorWrite(" "); break;
    case '\\': DoorWrite("\r\n"); break;
    case '|': DoorWrite(SPINNER); break;
    case 'r':
      if (AIndex + 2 < AText.size()) {
        char colour = AText[AIndex + 2];
        if (colour >= '0' && colour <= '7') DoorTextBackground(static_cast<uint8_t>(colour - '0'));
        used = 3;
      }
      break;
    default:
      break;  // unknown codes, a second backtick included, do nothing
  }
  AIndex += used;
}

// Text and codes in order: what stands before a code is sent before the code acts.
void WriteWithBackticks(std::string_view AText) {
  size_t i = 0;
  while (i < AText.size()) {
    if (AText[i] != '`') {
      size_t tick = AText.find('`', i);
      if (tick == std::string_view::npos) {
        DoorWrite(AText.substr(i));
        return;
      }
      DoorWrite(AText.substr(i, tick - i));
      i = tick;
    }
    while (i < AText.size() && AText[i] == '`') {
      if (i + 1 == AText.size()) return;  // a trailing backtick is dropped
      BacktickCode(AText, i);
    }
  }
}

// Visible width of a text once its pipe codes are converted.
size_t VisibleLength(std::string_view AText) {
  if (!DoorSession.PipeWrite || AText.size() < 3) return AText.size();
  size_t n = 0;
  for (size_t i = 0; i < AText.size(); i++) {
    if (AText[i] == '|' && i + 2 < AText.size() && IsHexDigit(AText[i + 1]) &&
        IsHexDigit(AText[i + 2])) {
      i += 2;
      continue;
    }
    n++;
  }
  return n;
}

// A picture larger than this is not kept for the chat to send again.
constexpr size_t PICTURE_KEPT = 1 << 20;

void KeepPicture(std::string_view AText) {
  if (g.PictureX == 0) return;  // too big already
  if (g.Picture.size() + AText.size() > PICTURE_KEPT) {
    g.Picture.clear();
    g.PictureX = 0;
    return;
  }
  g.Picture += AText;
}

// Whether the caller's colours are still the ones the door's colour routines left.
bool PenHeld() { return g.PenKnown && CommWrites() == g.PenWrites; }

// After a write that changes no colour on either screen (a move, text without controls):
// the colours stay known if they were.
void KeepPen(bool AHeld) {
  if (AHeld) g.PenWrites = CommWrites();
}

bool PlainText(std::string_view AText) {
  for (const char C : AText) {
    if (static_cast<uint8_t>(C) < 0x20) return false;
  }
  return true;
}

}  // namespace

void door_private::WritePlain(std::string_view AText) {
  if (AText.empty()) return;
  if (!door_private::CallerLinked()) {
    AnsiWrite(AText);
    return;
  }
  CommWrite(AText);
  if (g.DisplayingSixel) KeepPicture(AText);
  // The sysop's screen is spared the picture's data; a stdio door's screen is drawn nowhere.
  if (!g.DisplayingSixel || g.Stdio) AnsiWrite(AText);
}

void DoorWrite(std::string_view AText) {
  std::string converted;
  if (DoorSession.PipeWrite && !g.DisplayingSixel && AText.size() >= 3 &&
      AText.find('|') != std::string_view::npos) {
    converted = PipeToAnsi(AText);
    AText = converted;
  }
  if (DoorSession.TolvarWrite && !g.DisplayingSixel && AText.size() >= 2 &&
      AText.find('`') != std::string_view::npos) {
    WriteWithBackticks(AText);
    return;
  }
  const bool Held = PenHeld();
  door_private::WritePlain(AText);
  KeepPen(Held && PlainText(AText));
}

void DoorWriteLn() { DoorWrite("\r\n"); }

void DoorWriteLn(std::string_view AText) {
  std::string line(AText);
  line += "\r\n";
  DoorWrite(line);
}

void DoorClrScr() {
  g.Picture.clear();
  DoorWrite(AnsiClrScr());
}
namespace {

// The kit's own sequences hold no pipe or backtick code: they go straight on their way.
void WriteSequence(const TAnsiSequence &ASeq) { door_private::WritePlain(ASeq.View()); }

// A colour routine's sequence; AAfter gives the colours it leaves where APen stood before,
// and AWhole says it sets them all (SGR 0 first). A frame of the show restates its colours
// hundreds of times: on the lean wire, where the bytes only feed the model of the caller's
// screen, a sequence that would change nothing on either screen is not written at all.
void WriteColours(const TAnsiSequence &ASeq, bool AWhole, uint8_t (*AAfter)(uint8_t APen, uint8_t AArg), uint8_t AArg) {
  const bool Held = PenHeld();
  if (Held && AAfter(g.Pen, AArg) == g.Pen && TextAttr == g.Pen) return;
  WriteSequence(ASeq);
  if (!CommLean() || g.DisplayingSixel || !(Held || AWhole)) {
    g.PenKnown = false;
    return;
  }
  // As the sysop's screen took them: the same bytes went to the caller.
  const uint8_t Now = TextAttr;
  g.PenKnown = (Now & 0x80) == 0 && (!Held || AAfter(g.Pen, AArg) == Now);
  g.Pen = Now;
  g.PenWrites = CommWrites();
}

uint8_t AttrAfter(uint8_t, uint8_t AAttr) { return AAttr & 0x7F; }

uint8_t BackgroundAfter(uint8_t APen, uint8_t AColour) { return static_cast<uint8_t>((APen & 0x0F) | (AColour & 7) << 4); }

// A colour below 8 (bold off) starts with SGR 0, which sets every colour, and restates the
// background of the tracked attribute (GetTextAttr), as its bytes do.
uint8_t ColourAfter(uint8_t APen, uint8_t AColour) {
  const uint8_t C = AColour & 15;
  return static_cast<uint8_t>((C < 8 ? GetTextAttr() : APen) & 0x70) | C;
}

}  // namespace

void DoorGotoXY(uint8_t AX, uint8_t AY) {
  const bool Held = PenHeld();
  WriteSequence(AnsiGotoXYSequence(AX, AY));
  KeepPen(Held);
}
void DoorCursorDown(uint8_t ACount) { DoorWrite(AnsiCursorDown(ACount)); }
void DoorCursorLeft(uint8_t ACount) { DoorWrite(AnsiCursorLeft(ACount)); }
void DoorCursorUp(uint8_t ACount) { DoorWrite(AnsiCursorUp(ACount)); }
void DoorCursorRight(uint8_t ACount) { DoorWrite(AnsiCursorRight(ACount)); }
void DoorCursorSave() { DoorWrite(AnsiCursorSave()); }
void DoorCursorRestore() { DoorWrite(AnsiCursorRestore()); }
void DoorTextAttr(uint8_t AAttr) { WriteColours(AnsiTextAttrSequence(AAttr), (AAttr & 15) < 8, AttrAfter, AAttr); }
void DoorTextBackground(uint8_t AColour) {
  WriteColours(AnsiTextBackgroundSequence(AColour), false, BackgroundAfter, AColour);
}
void DoorTextColour(uint8_t AColour) {
  WriteColours(AnsiTextColourSequence(AColour), (AColour & 15) < 8, ColourAfter, AColour);
}

void DoorTextColourAndBlink(uint8_t AColour, bool ABlink) {
  WriteSequence(AnsiTextColourSequence(AColour));
  // Built only now: the blink-off form restates the attribute the first one set.
  DoorWrite(AnsiBlink(ABlink));
}

// The local screen mirrors the caller's, so its cursor says where the caller's stands.
void DoorGotoX(uint8_t AX) { DoorGotoXY(AX, WhereY()); }
void DoorGotoY(uint8_t AY) { DoorGotoXY(WhereX(), AY); }

void DoorWriteCentered(std::string_view AText) {
  size_t width = static_cast<size_t>((WindMax() & 0xFF) - (WindMin() & 0xFF) + 1);
  size_t length = VisibleLength(AText);
  size_t column = length >= width ? 1 : (width - length) / 2 + 1;
  DoorGotoX(static_cast<uint8_t>(column));
  DoorWrite(AText);
}

namespace {

constexpr char KEY_ESC = 0x1B;

enum TMoreAnswer { maContinue, maStop, maNonStop };

// The MORE prompt of DoorMOREPrompts, in the caller's emulation, at the start of a row;
// gone again once the caller answers, the colours as they were.
TMoreAnswer MorePrompt() {
  const bool ansi = DoorDropInfo.Emulation == etANSI;
  const std::string &prompt = ansi ? DoorMOREPrompts.ANSI : DoorMOREPrompts.ASCII;
  const size_t width = ansi ? static_cast<size_t>(std::max(DoorMOREPrompts.ANSITextLength, 0)) : prompt.size();
  const uint8_t attr = GetTextAttr();
  DoorWrite(prompt);
  const char key = DoorReadKey();
  const bool extended = DoorLastKey.Extended;
  DoorTextAttr(attr);
  DoorWrite("\r" + std::string(width, ' ') + "\r");
  if (extended) return maContinue;
  switch (key) {
    case 'n': case 'N': case 'q': case 'Q': case 's': case 'S': case KEY_ESC: return maStop;
    case 'c': case 'C': case '=': return maNonStop;
    default: return maContinue;
  }
}

// Rows of the caller's screen a line takes once wrapped.
int32_t RowsOf(std::string_view ALine, int32_t AWidth) {
  const size_t length = VisibleLength(ALine);
  return length == 0 ? 1 : static_cast<int32_t>((length + static_cast<size_t>(AWidth) - 1) / static_cast<size_t>(AWidth));
}

// Text is read as the drop files are: CR LF, LF or a lone CR ends a line, and 0x1A ends the
// file, so what an ANSI picture carries after it (its SAUCE record) never reaches the caller.
// Lines are joined by CR LF, each one write, and the last one ends as it does in the file
// (a picture's data ends where it ends). APaged: the caller answers a MORE prompt at each
// screenful; false when they stopped it.
bool ShowFile(const std::string &AFileName, bool APaged) {
  constexpr char END_OF_TEXT = '\x1A';
  int error = 0;
  bool stopped = false;
  std::FILE *file = std::fopen(AFileName.c_str(), "rb");
  if (!file) {
    error = errno;
  } else {
    // A screenful: the caller's window as they told it, else the local window; one row of
    // it is the prompt's.
    const int32_t width = DoorWindowColumns() > 0 ? DoorWindowColumns() : (WindMax() & 0xFF) - (WindMin() & 0xFF) + 1;
    const int32_t height = DoorWindowRows() > 0 ? DoorWindowRows() : (WindMax() >> 8) - (WindMin() >> 8) + 1;
    const int32_t page = std::max(height - 1, 1);
    int32_t rows = 0;  // rows shown since the last prompt
    std::string line;
    bool lineEndOwed = false;  // a line went out; the next one starts with CR LF
    bool afterCr = false;
    bool lastEnded = false;    // the last line read had its line end
    auto endLine = [&] {
      if (lineEndOwed) {
        DoorWriteLn();
        if (APaged && rows >= page) {
          const TMoreAnswer answer = MorePrompt();
          stopped = answer == maStop;
          APaged = answer == maContinue;
          rows = 0;
          if (stopped) return;
        }
      }
      DoorWrite(line);
      rows += RowsOf(line, std::max(width, 1));
      line.clear();
      lineEndOwed = true;
    };
    char buffer[8192];
    bool ended = false;
    while (!ended && !stopped) {
      const size_t got = std::fread(buffer, 1, sizeof buffer, file);
      if (got == 0) break;
      for (size_t i = 0; i < got && !stopped; i++) {
        const char ch = buffer[i];
        if (ch == END_OF_TEXT) {
          ended = true;
          break;
        }
        if (ch == '\n' && afterCr) {
          afterCr = false;
          continue;
        }
        afterCr = ch == '\r';
        lastEnded = ch == '\r' || ch == '\n';
        if (lastEnded) {
          endLine();
        } else {
          line += ch;
        }
      }
    }
    if (!stopped && !line.empty()) endLine();
    if (!stopped && lastEnded && line.empty() && !g.DisplayingSixel) DoorWriteLn();
    if (std::ferror(file)) error = errno ? errno : EIO;
    std::fclose(file);
  }
  if (error == 0) return !stopped;
  DoorWriteLn("Error reading \"" + AFileName + "\": " + std::strerror(error));
  DoorWriteLn("Hit a key to continue");
  DoorReadKey();
  return true;
}

}  // namespace

void DoorDisplayFile(const std::string &AFileName) { ShowFile(AFileName, false); }

bool DoorDisplayFilePaged(const std::string &AFileName) { return ShowFile(AFileName, true); }

void DoorWriteF(const char *AFormat, ...) {
  char small[512];
  va_list args;
  va_start(args, AFormat);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, AFormat, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    DoorWrite(std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), AFormat, again);
  va_end(again);
  text.pop_back();
  DoorWrite(text);
}

void DoorDisplaySixel(const std::string &AFileName) {
  g.Picture.clear();
  g.PictureX = WhereX();
  g.PictureY = WhereY();
  g.DisplayingSixel = true;
  DoorDisplayFile(AFileName);
  g.DisplayingSixel = false;
}
