// The door session: start-up from the command line and drop files, the event pump,
// output to the caller and the sysop's console, key and line input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TDoorEmulationType : int32_t { etANSI = 0, etASCII = 1 };

enum TDoorLastKeyType : int32_t {
  lkNone = 0,   // no key yet in this read
  lkSysop = 1,  // local keyboard while a caller is on the link
  lkUser = 2,   // the caller, or the local keyboard in stdio mode
};

// Date-time: local wall-clock time as days since 1899-12-30, time of day as the fraction.
using TDateTime = double;

// What the board said about the caller and the connection (the drop file, or -N -S).
struct TDoorDropInfo {
  int32_t Access = 0;  // the caller's security level
  std::string Alias;   // the caller's handle (DORINFO*.DEF: the first name)
  int32_t Baud = 0;
  bool Clean = false;  // INFO.* line 14 "CLEAN MODE ON": the board asks for clean mode
  int32_t ComNum = 0;  // the caller's socket (or serial port) number
  uint8_t ComType = 0;  // 0 local, 1 serial, 2 telnet socket, 3 WC5
  TDoorEmulationType Emulation = etANSI;
  bool Fairy = false;  // INFO.* line 4 "FAIRY YES"; the kit only keeps it
  int32_t MaxSeconds = 3600;  // the caller's time in the door
  int32_t Node = 0;
  std::string RealName;
  // The caller's record in the board's user file, counted from 0: the drop file's number
  // less one where the format counts from 1 (DOOR32.SYS, DOOR.SYS, CHAIN.TXT ...), as it
  // stands in INFO.*.
  int32_t RecPos = 0;
  std::string BoardName;  // where the drop file names the board
};

struct TDoorLastKey {
  char Ch = 0;  // the character, or an extended key's PC scan code
  bool Extended = false;
  TDoorLastKeyType Location = lkNone;
  TDateTime Time = 0;  // start of the idle count
};

struct TDoorMOREPrompts {
  std::string ASCII = " <MORE>";
  std::string ANSI = " |0A<|02MORE|0A>";
  int32_t ANSITextLength = 7;
};

struct TDoorSession {
  bool DoIdleCheck = true;
  bool Events = false;  // the pump acts (link mode only)
  TDateTime EventsTime = 0;
  int32_t MaxIdle = 300;
  bool PipeWrite = true;
  bool TolvarWrite = false;
  TDateTime TimeOn = 0;
};

extern TDoorDropInfo DoorDropInfo;
extern TDoorLastKey DoorLastKey;
extern int32_t DoorLiteBarIndex;
extern std::vector<std::string> DoorLiteBarOptions;
extern TDoorMOREPrompts DoorMOREPrompts;
// The program's name and version in the status bar; the kit's own (DOORKIT_NAME and
// DOORKIT_VERSION, doorkit/version.h) until the door sets its own, before or after start-up.
extern std::string DoorProgramNameAndVersion;
extern TDoorSession DoorSession;

// Event hooks: replace any of them at any time; an unset (null) hook is skipped.
extern void (*DoorOnCLP)(char AKey, const std::string &AValue);
extern void (*DoorOnHangup)();
extern void (*DoorOnLocalLogin)();
extern void (*DoorOnStatusBar)();
// The sysop's extended keys (the door's own terminal in link mode, or a watcher's) as PC scan
// codes, offered as soon as the door polls for keys; true takes the key. One it does not take
// may be the kit's: Alt+H hang up (0x23), Alt+G five minutes more (0x22), Alt+T five minutes
// less (0x14), Alt+C chat (0x2E); any other comes back from DoorReadKey as the sysop's.
extern bool (*DoorOnSysopKey)(char AKey);
extern void (*DoorOnTimeOut)();
// The warnings: called with 5, 4, 3, 2 and 1 whole minutes left (a second past each).
extern void (*DoorOnTimeOutWarning)(uint8_t AMinutes);
extern void (*DoorOnTimeUp)();
extern void (*DoorOnTimeUpWarning)(uint8_t AMinutes);
extern void (*DoorOnUsage)();

// Allowed characters for DoorInput, in keyboard order (only membership matters).
// Every printable ASCII character, 0x20 to 0x7E.
inline constexpr char DOOR_INPUT_CHARS_ALL[] =
    "`1234567890-=~!@#$%^&*()_+qwertyuiop[]\\QWERTYUIOP{}|asdfghjkl;'ASDFGHJKL:\"zxcvbnm,./"
    "ZXCVBNM<>? ";
// The 52 letters, no space.
inline constexpr char DOOR_INPUT_CHARS_ALPHA[] =
    "qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM";
inline constexpr char DOOR_INPUT_CHARS_NUMERIC[] = "1234567890";
// Printable ASCII without the characters a file name cannot safely hold: ` " * / < > ? |
inline constexpr char DOOR_INPUT_CHARS_FILENAME[] =
    "1234567890-=~!@#$%^&()_+qwertyuiop[]\\QWERTYUIOP{}asdfghjkl;'ASDFGHJKL:zxcvbnm,."
    "ZXCVBNM ";

// The switches the kit takes itself, in upper case (either case and either prefix, "-" or
// "/", work on the command line). Every other letter reaches the door's own DoorOnCLP.
//   The board's:  -D drop file, -N node, -S socket, -X stdio mode, -? usage screen
//   The kit's:    -L local mode; -H (and --help) the usage screen;
//                 -U serve a UTF-8 caller (glyphs out as Unicode, typed characters back as
//                    CP437); -A probe the caller's terminal once at start-up and choose
//                    UTF-8 or CP437 by its answer (no answer within a second: CP437, or
//                    UTF-8 with -U); -W ask the caller's window size (telnet DO NAWS on a
//                    socket, a cursor-position report in stdio mode);
//                 -C the sysop's check: what the door found and would do, then the end,
//                    without touching the caller (-C<file>: the report into that file);
//                 -E the lean wire: only what changed on the caller's screen goes out;
//                 -P no sysop's view: the door opens no socket for doorwatch.
inline constexpr char DOOR_KIT_SWITCHES[] = "?ACDEHLNPSUWX";

// Extended keys: what DoorReadKey returns (and DoorLastKey.Ch holds) with
// DoorLastKey.Extended set, the key's PC scan code as a char, so that
// DoorLastKey.Ch == DOOR_KEY_F11 compares right (a char never equals the int 0x85, F11's
// code). Test Extended as well: the codes of the arrows are the letters H, P, K and M.
inline constexpr char DOOR_KEY_F1 = '\x3B';
inline constexpr char DOOR_KEY_F2 = '\x3C';
inline constexpr char DOOR_KEY_F3 = '\x3D';
inline constexpr char DOOR_KEY_F4 = '\x3E';
inline constexpr char DOOR_KEY_F5 = '\x3F';
inline constexpr char DOOR_KEY_F6 = '\x40';
inline constexpr char DOOR_KEY_F7 = '\x41';
inline constexpr char DOOR_KEY_F8 = '\x42';
inline constexpr char DOOR_KEY_F9 = '\x43';
inline constexpr char DOOR_KEY_F10 = '\x44';
inline constexpr char DOOR_KEY_F11 = static_cast<char>(0x85);
inline constexpr char DOOR_KEY_F12 = static_cast<char>(0x86);
inline constexpr char DOOR_KEY_HOME = '\x47';
inline constexpr char DOOR_KEY_UP = '\x48';
inline constexpr char DOOR_KEY_PGUP = '\x49';
inline constexpr char DOOR_KEY_LEFT = '\x4B';
inline constexpr char DOOR_KEY_RIGHT = '\x4D';
inline constexpr char DOOR_KEY_END = '\x4F';
inline constexpr char DOOR_KEY_DOWN = '\x50';
inline constexpr char DOOR_KEY_PGDN = '\x51';
inline constexpr char DOOR_KEY_INSERT = '\x52';
inline constexpr char DOOR_KEY_DELETE = '\x53';
inline constexpr char DOOR_KEY_SHIFT_TAB = '\x0F';

// Session
// Call first, with main's arguments: reads the switches (-D drop file, -N node, -S socket,
// -X stdio, -?, -H or --help usage, -P no sysop's view; "-" or "/" as prefix; the value of
// -D, -N and -S may come as the next word) and starts a local, stdio or link session; a
// stdio or link session offers its screen to the sysop's watchers (doorwatch). With no
// drop file or socket named, BBSDEV_DRP in the environment names a BBSDEV.DRP. Ends the
// program (exit code 0) after the usage screen or a start-up failure, a link handle that
// is not an open socket among them, and when no caller is named and there is no terminal
// to log in at.
void DoorStartup(int argc, char **argv);
// Call last: releases this program's handle on the link (the caller stays on the board).
void DoorShutdown();
bool DoorOpenComm();
// Whether the caller is still connected: on a socket, or on the standard handles of a stdio
// door (until their end of input, or a send they never took); true in local mode.
bool DoorCarrier();
// ADisconnect true also hangs the caller up; false keeps them on the board.
void DoorClose(bool ADisconnect);
// True when the link is not used: local mode, or a drop file that asks for stdio.
bool DoorStdio();
// Whether the caller is served UTF-8 (-U, or -A and their terminal's answer); texts the
// door writes are CP437 bytes either way (Utf8ToCp437 turns a UTF-8 literal into them).
bool DoorUtf8();
// The caller's window, 0 while unknown: their telnet client's last report (it sends one
// when asked, -W, and at each resize), their terminal's answer to -W in stdio mode, or the
// size of the pty a stdio door runs on.
int32_t DoorWindowColumns();
int32_t DoorWindowRows();
// Whole seconds since the last key read.
int32_t DoorSecondsIdle();
// The caller's time in the door, counted from start-up; zero or below once used up.
int32_t DoorSecondsLeft();

// Output: every routine here goes through DoorWrite, so the caller and the sysop's
// screen see the same thing.
// Sends text to the caller (pipe codes "|XX" converted while DoorSession.PipeWrite is on,
// backtick codes while DoorSession.TolvarWrite is on) and paints it on the local screen.
// Backtick codes: `1 to `9, `0 `! `@ `# `$ `% colours 1 to 15 and `* black; `b blinking
// red, `y blinking yellow; `r0 to `r7 the background; `c clear screen; `\ line end; `x a
// space; `d backspace; `k a MORE prompt that waits for a key; `l and `w pause 500 and
// 100 ms; `| a spinner of about 900 ms. There is none for a backtick itself.
void DoorWrite(std::string_view AText);
void DoorWriteLn();
void DoorWriteLn(std::string_view AText);
void DoorClrScr();
void DoorGotoXY(uint8_t AX, uint8_t AY);
void DoorCursorDown(uint8_t ACount);
void DoorCursorLeft(uint8_t ACount);
void DoorTextAttr(uint8_t AAttr);
void DoorTextBackground(uint8_t AColour);
void DoorTextColour(uint8_t AColour);
void DoorTextColourAndBlink(uint8_t AColour, bool ABlink);
void DoorCursorUp(uint8_t ACount);
void DoorCursorRight(uint8_t ACount);
// Remembers the cursor position on both screens; DoorCursorRestore goes back there.
void DoorCursorSave();
void DoorCursorRestore();
// Moves to column AX of the cursor's row, or to row AY of the cursor's column.
void DoorGotoX(uint8_t AX);
void DoorGotoY(uint8_t AY);
// Writes AText centred on the cursor's row of the window (no line end). Pipe codes, when
// converted, do not count towards the width.
void DoorWriteCentered(std::string_view AText);
// Sends AFormat with printf's conversions filled in through DoorWrite (so pipe codes in the
// result are converted too); the compiler checks the arguments against the format.
void DoorWriteF(const char *AFormat, ...) __attribute__((format(printf, 1, 2)));
// Shows a text file: each line one DoorWrite (codes do not carry across lines), lines joined
// by CR LF, the last ending as it ends in the file. CR LF, LF or a lone CR ends a line; 0x1A
// ends the file (an ANSI picture's SAUCE record is not shown). A file that cannot be read is
// reported on the screen and the routine waits for a key.
void DoorDisplayFile(const std::string &AFileName);
// The same, a screenful at a time: when the caller's window (DoorWindowRows, else the local
// window) is full but for one row, the MORE prompt of DoorMOREPrompts (ANSI or ASCII by
// DoorDropInfo.Emulation) waits for a key and is erased. N, Q, S or ESC stop (false: the
// rest is not shown), C or = shows the rest non-stop, any other key the next screenful.
bool DoorDisplayFilePaged(const std::string &AFileName);
// Sends a sixel picture file to the caller unchanged (no codes converted, nothing painted
// locally unless in stdio mode).
void DoorDisplaySixel(const std::string &AFileName);

// Input: keys come from the caller and the local keyboard; waiting runs the event pump
// (carrier, idle and time limits, status bar), which may end the program.
// Whether a key waits, the caller's or the sysop's.
bool DoorKeyPressed();
// Waits for a key, the caller's first. Extended keys (arrows and the like) come back as
// their PC scan code with DoorLastKey.Extended set: compare with the DOOR_KEY_ names.
char DoorReadKey();
// A one-line field of AVisibleLength cells in AAttr at the cursor, scrolling up to AMaxLength
// characters taken from AAllowedCharacters; backspace and Ctrl-Y erase; APasswordCharacter
// (0 for none) masks the echo. Enter returns the text, ESC the default text; either way the
// line is ended (CR LF) and the colour is the one before.
std::string DoorInput(const std::string &ADefaultText, const std::string &AAllowedCharacters,
                      char APasswordCharacter, uint8_t AVisibleLength, uint8_t AMaxLength,
                      uint8_t AAttr);
// Waiting on more than keys: a door that must also wake for its own descriptors (a socket
// to other nodes or a game server, a pipe, a timerfd) adds them and waits on all at once,
// asleep in the kernel, with the event pump running as in DoorReadKey.
enum TDoorEventKind : int32_t {
  ekTimeOut = 0,  // the time given passed
  ekKey = 1,      // a key waits, the caller's or the sysop's: DoorReadKey takes it
  ekHandle = 2,   // a descriptor the door added is readable, hung up or in error
};
struct TDoorEvent {
  TDoorEventKind Kind = ekTimeOut;
  int Handle = -1;  // with ekHandle: which descriptor (the door reads it itself)
};
// How many descriptors the door may add; more are waited on as one (an epoll set).
inline constexpr size_t DOOR_WAIT_HANDLES = 16;
// Adds AHandle to the descriptors DoorWaitEvent wakes on; adding it again changes nothing
// but its handler. False for a negative handle or when DOOR_WAIT_HANDLES are in already.
// Remove a descriptor before closing it: a closed one wakes every wait.
// With AOnReady, every wait for a key (DoorReadKey, DoorInput, DoorKeyPressed) wakes for it
// too and runs AOnReady while it is readable (another node's lines, say, shown as they
// come); DoorWaitEvent then returns it as ekHandle once AOnReady has run.
bool DoorWaitAdd(int AHandle, void (*AOnReady)(int AHandle) = nullptr);
void DoorWaitRemove(int AHandle);
// Waits up to AMilliseconds (0: only looks; below 0: no time limit) for a key or one of the
// added descriptors. A waiting key comes first, then the descriptors in turn, so a busy one
// does not keep the others waiting. Nothing is read: the door reads the key or the
// descriptor. The pump may end the program meanwhile, as in every wait.
TDoorEvent DoorWaitEvent(int32_t AMilliseconds);

// Lines from elsewhere (another node, say) while DoorInput edits a field: DoorInputSuspend
// clears the field's row and puts the cursor at its start; the door writes whole lines
// there; DoorInputResume draws the row again below them, the text before the field (a
// prompt) and what was typed so far, the cursor where it was in the field. Outside a field,
// DoorInputSuspend starts a new line unless the cursor is at its start, and DoorInputResume
// does nothing.
void DoorInputSuspend();
void DoorInputResume();
// A lightbar menu of DoorLiteBarOptions drawn from the cursor down, APageSize rows at a time
// (0 or less: as many as fit), the bar on DoorLiteBarIndex in the current colours reversed.
// Up and down (the caller's or the sysop's) move the bar; Enter selects: true, with
// DoorLiteBarIndex set to the choice; ESC cancels: false, DoorLiteBarIndex unchanged.
// An empty list gives false at once. Options are shown as plain text.
bool DoorLiteBar(int32_t APageSize);
