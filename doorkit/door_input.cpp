// Key input from the caller and the local keyboard, the line editor and the lightbar menu.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/comm.h"
#include "doorkit/console.h"
#include "doorkit/crt2.h"
#include "doorkit/door.h"
#include "door_private.h"
#include "comm_internal.h"
#include "console_internal.h"
#include "key_decoder.h"
#include "console_watch.h"

namespace {

using door_private::g;

constexpr char KEY_BACKSPACE = 0x08;
constexpr char KEY_CTRL_Y = 0x19;
constexpr char KEY_DEL = 0x7F;  // what many callers' terminals send for Backspace
constexpr char KEY_CR = 0x0D;
constexpr char KEY_ESC = 0x1B;
constexpr char SCAN_CTRL_AT = 0x03;

// How long the caller's terminal has for the next byte of a key sequence; an ESC followed
// by nothing within it is the ESC key.
constexpr uint64_t SEQUENCE_WAIT_MS = 500;

// Between two looks for a key, the door sleeps until the caller or the sysop types, the
// pump's next second comes, or this much time passes.
constexpr uint32_t KEY_WAIT_MS = 500;
// The most of the caller's bytes one look for a key decodes, so that a flood with no key
// in it still lets the pump run.
constexpr size_t BYTES_PER_LOOK = 4096;
constexpr uint32_t PACE_RETRY_MS = 20;
// How long the end waits for the answer to the lean wire's last question.
constexpr uint64_t REPLY_WAIT_MS = 2000;

struct TKeyState {
  TKeyDecoder Decoder{.WaitMs = SEQUENCE_WAIT_MS};
  // Whole keys, decoded and not read yet: Keys.Keys[Next] on.
  TDecodedKeys Keys;
  size_t Next = 0;
  bool More = false;  // the last look left the caller's bytes unread: no sleep before the next
};
TKeyState gKeys;

// The session clock in whole milliseconds, so a wait of 500 held as a day fraction does not
// read as 499.99.
uint64_t NowMs() { return static_cast<uint64_t>(std::llround(door_private::Now() * 86400000.0)); }

bool KeyReady() { return gKeys.Next < gKeys.Keys.Count; }

// Decodes what the caller has sent, without waiting: true once a whole key is there. The
// bytes of a sequence are taken as they come; one that is whole and unknown is dropped
// then and there, so it never stands for a key that is not coming.
bool CallerKeyReady() {
  TKeyState &K = gKeys;
  K.More = false;
  for (size_t taken = 0; !KeyReady() && CommCharAvail(); taken++) {
    if (taken == BYTES_PER_LOOK) {
      K.More = true;
      return false;
    }
    K.Keys.Count = K.Next = 0;
    KeyDecoderFeed(K.Decoder, static_cast<uint8_t>(CommReadChar()), NowMs(), K.Keys);
    for (; K.Decoder.RepliesCame > 0; K.Decoder.RepliesCame--) CommReportAnswered();
  }
  if (!KeyReady() && KeyDecoderPending(K.Decoder)) {
    // Nothing more came: an ESC alone is the key; a sequence cut short is dropped.
    K.Keys.Count = K.Next = 0;
    KeyDecoderTick(K.Decoder, NowMs(), K.Keys);
  }
  return KeyReady();
}

// The field DoorInput is editing: what was typed, where the field stands, and what stood
// before it on its row, so lines written meanwhile can put it back as it was.
struct TField {
  std::string Text;
  size_t Offset = 0;  // cells the cursor stands right of the field's first column
  size_t Visible = 0;
  char Password = 0;
  uint8_t Attr = 0;
  uint8_t X = 1;  // the field's first column
  std::vector<TConsoleCell> Before;
  bool Suspended = false;
};
TField *gField = nullptr;

std::string Shown(const TField &AField, std::string_view AText) {
  return AField.Password ? std::string(AText.size(), AField.Password) : std::string(AText);
}

// What the caller typed is shown as typed: never read as pipe or backtick codes.
void UpdateField(TField &F) {
  using door_private::WritePlain;
  if (F.Offset > 0) WritePlain(AnsiCursorLeft(static_cast<uint8_t>(F.Offset)));
  if (F.Text.size() >= F.Visible) {
    WritePlain(Shown(F, std::string_view(F.Text).substr(F.Text.size() - F.Visible)));
    F.Offset = F.Visible;
  } else {
    size_t gap = F.Visible - F.Text.size();
    WritePlain(Shown(F, F.Text));
    WritePlain(std::string(gap, ' '));
    WritePlain(AnsiCursorLeft(static_cast<uint8_t>(gap)));
    F.Offset = F.Text.size();
  }
}

}  // namespace

void door_private::ResetKeys() { gKeys = TKeyState{}; }

void door_private::ExpectReplies(uint32_t ACount, std::string_view ABegun) {
  KeyDecoderExpectReplies(gKeys.Decoder, ACount, ABegun, NowMs());
}

void door_private::OweReply() { gKeys.Decoder.RepliesOwed++; }

void door_private::AwaitReplies() {
  if (CommReports() != TCommReports::Answered) return;
  CommSetReports(TCommReports::Off);
  CommFlushOutBuffer();
  const uint64_t End = NowMs() + REPLY_WAIT_MS;
  while (gKeys.Decoder.RepliesOwed > 0 && CommCarrier()) {
    gKeys.Next = gKeys.Keys.Count;  // keys typed now come too late for the door
    if (CallerKeyReady()) continue;
    const uint64_t Now = NowMs();
    if (Now >= End) return;
    ConsoleWaitInput(CommWaitHandle(), static_cast<uint32_t>(End - Now));
  }
}

void door_private::TakeReplies() {
  if (gKeys.Decoder.RepliesOwed > 0 && door_private::CallerLinked()) CallerKeyReady();
}

int door_private::ReplyWakeHandle() {
  // With a key waiting, the caller's bytes are not read on: their handle would wake every step.
  return gKeys.Decoder.RepliesOwed > 0 && !KeyReady() && door_private::CallerLinked() ? CommWaitHandle() : -1;
}

void DoorInputSuspend() {
  if (!gField) {
    if (WhereX() != 1) DoorWriteLn();
    return;
  }
  TField &F = *gField;
  if (F.Suspended) return;
  F.Suspended = true;
  const int Y = ConsoleCursorY();
  F.Before.clear();
  for (int X = 1; X < F.X; ++X) F.Before.push_back(ConsoleCell(X, Y));
  // Blanks in plain colours rather than an erase: every terminal erases alike that way.
  DoorGotoX(1);
  DoorTextAttr(0x07);
  door_private::WritePlain(std::string(CONSOLE_COLS - 1, ' '));
  DoorGotoX(1);
}

void DoorInputResume() {
  if (!gField || !gField->Suspended) return;
  TField &F = *gField;
  F.Suspended = false;
  if (WhereX() != 1) DoorWriteLn();
  for (const TConsoleCell &C : F.Before) {
    DoorTextAttr(C.Attr);
    door_private::WritePlain(std::string(1, static_cast<char>(C.Ch)));
  }
  DoorTextAttr(F.Attr);
  F.Offset = 0;
  UpdateField(F);
}

// Asleep in the kernel, not polling: a key is still taken at once, and the pump still acts
// on the second; a sequence begun wakes the door when its wait is over.
void door_private::WaitForKey(uint32_t AMaxMs, const int *AHandles, size_t ACount) {
  uint32_t wait = std::max<uint32_t>(std::min(KEY_WAIT_MS, AMaxMs), 1);
  if (DoorSession.Events) {
    const double elapsed = (door_private::Now() - DoorSession.EventsTime) * 86400000.0;
    if (elapsed >= 1000) {
      wait = 1;  // due now
    } else if (elapsed >= 0) {
      wait = std::min<uint32_t>(wait, static_cast<uint32_t>(1000 - elapsed) + 1);
    }
  }
  if (gKeys.More) wait = 0;
  const uint64_t due = KeyDecoderDue(gKeys.Decoder), now = NowMs();
  if (due != UINT64_MAX) wait = static_cast<uint32_t>(std::min<uint64_t>(wait, due > now ? due - now + 1 : 1));
  // A screen the lean wire holds back for a busy link goes out as soon as the link has room.
  if (door_private::CallerLinked() && CommFlushPaced()) wait = std::min(wait, PACE_RETRY_MS);
  int fds[CONSOLE_WAIT_FDS];
  size_t count = 0;
  fds[count++] = door_private::CallerLinked() ? CommWaitHandle() : -1;
  // A key wait also wakes for the door's descriptors that have handlers.
  if (!AHandles) count += door_private::HandledHandles(fds + count, CONSOLE_WAIT_FDS - count);
  for (size_t i = 0; i < ACount && count < CONSOLE_WAIT_FDS; i++) fds[count++] = AHandles[i];
  ConsoleWaitInputs(fds, count, wait);
  door_private::RunHandlers();
}

namespace {

// One key from the local keyboard. An extended key is 0 and its scan code; a 0 with nothing
// after it is taken as Ctrl+@ (0 and 3, as a PC gives it) rather than waited on, so no key
// read ever holds the pump.
char ReadLocalKey(bool &AExtended) {
  const char key = ReadKey();
  AExtended = key == 0;
  if (key != 0) return key;
  return KeyPressed() ? ReadKey() : SCAN_CTRL_AT;
}

}  // namespace

bool door_private::SysopKeyWaiting() {
  while (!g.SysopKeyHeld) {
    char key = 0;
    bool extended = false;
    if (!g.CallerOnStdio && KeyPressed()) {  // a stdio door's keyboard is the caller's
      key = ReadLocalKey(extended);
    } else if (!ConsoleWatchKey(key, extended)) {
      return false;
    }
    // The door's hot keys first, then the kit's; a key either takes is gone.
    if (extended && ((DoorOnSysopKey && DoorOnSysopKey(key)) || KitSysopKey(key))) continue;
    g.SysopKeyHeld = true;
    g.SysopKey = key;
    g.SysopKeyExtended = extended;
  }
  return true;
}

bool door_private::TakeSysopKey(char &AKey, bool &AExtended) {
  if (!SysopKeyWaiting()) return false;
  g.SysopKeyHeld = false;
  AKey = g.SysopKey;
  AExtended = g.SysopKeyExtended;
  return true;
}

bool DoorKeyPressed() {
  door_private::DoorDoEvents();
  door_private::RunHandlers();
  if (!door_private::CallerLinked()) return KeyPressed();
  return CallerKeyReady() || door_private::SysopKeyWaiting();
}

char DoorReadKey() {
  DoorLastKey.Location = lkNone;
  char key = 0;
  while (DoorLastKey.Location == lkNone) {
    while (!DoorKeyPressed()) door_private::WaitForKey();

    if (!door_private::CallerLinked()) {
      if (KeyPressed()) {
        key = ReadLocalKey(DoorLastKey.Extended);
        DoorLastKey.Location = lkUser;
      }
      continue;
    }

    if (KeyReady()) {
      const TDecodedKey &taken = gKeys.Keys.Keys[gKeys.Next++];
      key = static_cast<char>(taken.Ch);
      DoorLastKey.Extended = taken.Extended;
      DoorLastKey.Location = lkUser;
      continue;
    }
    bool extended = false;
    if (door_private::TakeSysopKey(key, extended)) {
      DoorLastKey.Extended = extended;
      DoorLastKey.Location = lkSysop;
    }
  }
  DoorLastKey.Ch = key;
  DoorLastKey.Time = door_private::Now();
  return key;
}

std::string DoorInput(const std::string &ADefaultText, const std::string &AAllowedCharacters,
                      char APasswordCharacter, uint8_t AVisibleLength, uint8_t AMaxLength,
                      uint8_t AAttr) {
  const std::string defaultText = ADefaultText.substr(0, AMaxLength);
  TField F;
  F.Text = defaultText;
  F.Visible = AVisibleLength;
  F.Password = APasswordCharacter;
  F.Attr = AAttr;
  F.X = static_cast<uint8_t>(ConsoleCursorX());
  TField *const outer = gField;
  gField = &F;
  std::string &text = F.Text;

  const uint8_t savedAttr = GetTextAttr();
  DoorTextAttr(AAttr);
  UpdateField(F);

  const bool delErases = AAllowedCharacters.find(KEY_DEL) == std::string::npos;
  char key;
  do {
    key = DoorReadKey();
    if (key == KEY_DEL && delErases && !DoorLastKey.Extended) key = KEY_BACKSPACE;
    if (key == KEY_BACKSPACE && !text.empty()) {
      text.pop_back();
      if (text.size() >= F.Visible) {
        UpdateField(F);
      } else {
        door_private::WritePlain("\b \b");
        if (F.Offset > 0) F.Offset--;
      }
    } else if (key == KEY_CTRL_Y && !text.empty()) {
      text.clear();
      UpdateField(F);
    } else if (key != 0 && AAllowedCharacters.find(key) != std::string::npos &&
               text.size() < AMaxLength) {
      text += key;
      if (text.size() > F.Visible) {
        UpdateField(F);
      } else {
        door_private::WritePlain(std::string(1, APasswordCharacter ? APasswordCharacter : key));
        F.Offset++;
      }
    }
  } while (key != KEY_ESC && key != KEY_CR);

  gField = outer;
  DoorTextAttr(savedAttr);
  DoorWriteLn();
  return key == KEY_ESC ? defaultText : text;
}

bool DoorLiteBar(int32_t APageSize) {
  const int32_t count = static_cast<int32_t>(std::min<size_t>(DoorLiteBarOptions.size(), INT32_MAX));
  if (count == 0) return false;

  const int windowWidth = (WindMax() & 0xFF) - (WindMin() & 0xFF) + 1;
  const int windowHeight = (WindMax() >> 8) - (WindMin() >> 8) + 1;
  const int x = WhereX();
  int32_t page = APageSize > 0 ? std::min(APageSize, count) : count;
  page = std::min<int32_t>(page, windowHeight);
  // Keep the whole menu inside the window so that no row scrolls away under it.
  const int y = std::min<int>(WhereY(), windowHeight - page + 1);

  size_t width = 0;
  for (const std::string &option : DoorLiteBarOptions) width = std::max(width, option.size());
  // The window's last column stays free: a glyph there may wrap and scroll the menu away.
  width = std::clamp<size_t>(width, 1, static_cast<size_t>(std::max(windowWidth - x, 1)));

  const uint8_t normal = GetTextAttr();
  uint8_t bar = static_cast<uint8_t>(((normal & 0x07) << 4) | ((normal >> 4) & 0x07));
  if (bar == normal || (bar >> 4) == (bar & 0x0F)) bar = 0x70;

  int32_t index = std::clamp(DoorLiteBarIndex, 0, count - 1);
  int32_t top = std::clamp(index - page + 1, 0, count - page);
  auto drawRow = [&](int32_t AOption) {
    std::string label = DoorLiteBarOptions[static_cast<size_t>(AOption)].substr(0, width);
    label.resize(width, ' ');
    DoorGotoXY(static_cast<uint8_t>(x), static_cast<uint8_t>(y + AOption - top));
    DoorTextAttr(AOption == index ? bar : normal);
    door_private::WritePlain(label);  // options are plain text
  };
  auto drawPage = [&] {
    for (int32_t i = top; i < top + page; i++) drawRow(i);
  };

  drawPage();
  bool chosen = false;
  for (;;) {
    DoorGotoXY(static_cast<uint8_t>(x), static_cast<uint8_t>(y + index - top));
    char key = DoorReadKey();
    int32_t next = index;
    if (key == KEY_CR) {
      chosen = true;
      break;
    }
    if (key == KEY_ESC) break;
    if (DoorLastKey.Extended && key == DOOR_KEY_UP) next = std::max(index - 1, 0);
    if (DoorLastKey.Extended && key == DOOR_KEY_DOWN) next = std::min(index + 1, count - 1);
    if (next == index) continue;
    int32_t previous = index;
    index = next;
    if (index < top || index >= top + page) {
      top = index < top ? index : index - page + 1;
      drawPage();
    } else {
      drawRow(previous);
      drawRow(index);
    }
  }

  DoorTextAttr(normal);
  DoorGotoXY(static_cast<uint8_t>(x), static_cast<uint8_t>(y + page - 1));
  DoorWriteLn();
  if (chosen) DoorLiteBarIndex = index;
  return chosen;
}
