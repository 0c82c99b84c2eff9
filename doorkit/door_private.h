// State and routines shared by the door module's source files; not for door programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <vector>

#include "doorkit/door.h"
#include "doorkit/dropfiles.h"
#include "watch_wire.h"

namespace door_private {

struct State {
  bool Stdio = true;             // the link is not used
  bool CallerOnStdio = false;    // stdio mode with a caller: their stream on the standard handles
  uint16_t ProbedCols = 0;       // the caller's window as their terminal reported it
  uint16_t ProbedRows = 0;
  bool DisplayingSixel = false;  // raw picture lines go to the caller only
  // The colours the door's own colour routines left on both screens: a PC attribute,
  // blink and everything else off. Held while the link's write count is PenWrites: nothing
  // but the door's own colours, moves and plain text went to the caller since.
  bool PenKnown = false;
  uint8_t Pen = 0;
  uint64_t PenWrites = 0;
  // The last picture's bytes and where it began, until the screen is cleared: the sysop's
  // chat gives it back to the caller afterwards. Empty for one too big to keep.
  std::string Picture;
  uint8_t PictureX = 1, PictureY = 1;
  bool ExitHookArmed = false;    // link session started: tidy up at the end of the program
  std::string ProgramFileName;   // file-name part of the program's path, for the login screens
  // The sysop's next key (the door's own keyboard in link mode, or a watcher's), taken
  // ahead so that the sysop's hot keys act without waiting for the door to read a key.
  bool SysopKeyHeld = false;
  char SysopKey = 0;
  bool SysopKeyExtended = false;
  bool Chatting = false;  // the sysop's chat is on the screen
  bool ChatEnd = false;   // the sysop asked to end it
  TDropBbsDev BbsDev;     // what a BBSDEV.DRP said beyond the record
};
extern State g;

// The clock every time check reads.
TDateTime Now();
// Whole seconds from AFrom to ATo, truncated; 0 when ATo is not later. Capped at INT32_MAX.
int64_t SecondsBetween(TDateTime AFrom, TDateTime ATo);
// Back to the wall clock, and no descriptors of the door's to wait on.
void ResetEvents();

// The caller's bytes go over the link: a socket, or the standard handles of a stdio door.
inline bool CallerLinked() { return !g.Stdio || g.CallerOnStdio; }

// Sends to the caller and paints locally, converting no codes.
void WritePlain(std::string_view AText);

// Forgets a key sequence the caller had begun and a key decoded but not read.
void ResetKeys();
// The caller's terminal still owes ACount cursor-position reports, the first perhaps begun
// (ABegun): when they come they are no keys.
void ExpectReplies(uint32_t ACount, std::string_view ABegun);
// The link asked the caller's terminal for one more report (CommOnReportAsked).
void OweReply();
// At the end: waits a while for the answer to a question the lean wire asked, and asks no
// more.
void AwaitReplies();
// Reads what the caller has sent so far while a report is owed, so that its answer is seen
// (the keys among it are kept for the door).
void TakeReplies();
// The caller's handle while a report is owed and no key waits to be read (ConsoleWakeFd): a
// sleeping door wakes for the answer, and the lean wire sends on at once.
int ReplyWakeHandle();
// Sleeps until a key may be there: the caller's, the sysop's, or the pump's next second;
// AMaxMs at most, and woken as well by any of AHandles (the door's own, DoorWaitAdd).
void WaitForKey(uint32_t AMaxMs = UINT32_MAX, const int *AHandles = nullptr, size_t ACount = 0);
// The door's descriptors that have handlers (DoorWaitAdd), at most AMax into AOut.
size_t HandledHandles(int *AOut, size_t AMax);
// Runs the handlers of those that are readable now.
void RunHandlers();
// Whether the sysop has a key waiting (acting on hot keys meanwhile); TakeSysopKey takes it.
bool SysopKeyWaiting();
bool TakeSysopKey(char &AKey, bool &AExtended);
// The kit's own sysop keys (door_sysop.cpp), offered once the door's DoorOnSysopKey has
// not taken the key; true when taken.
bool KitSysopKey(char AScan);
// What a watcher's listing of this node shows.
void WatchInfo(TWatchHello &AHello);
// Tells the sysop, once, why the node has no socket for watchers (ConsoleWatchRefusal).
void SayWatchRefused();
// A stdio door's status bar for its watchers alone (ConsoleWatchSetStatus).
void WatchStatusRow(TConsoleCell *ARow);

// One pass of the event pump; acts at most once per second, in link mode only.
void DoorDoEvents();

// Ends the program the way every failure does: optional 2500 ms pause, exit code 0.
[[noreturn]] void EndProgram(bool APause);

// A drop-file format and its reader. The board's formats of old are told by a text
// anywhere in the name as given, path included; the others by the file's own name.
struct TDropFormat {
  const char *Name;  // the text looked for, upper case
  void (*Read)(const std::string &AFileName);
  bool FileNameOnly;
  int RecordFrom;  // the file counts user records from 1 or 0; -1: it has none
};
// BBSDEV.DRP's, which a board also names by its environment variable.
const TDropFormat &BbsDevFormat();
// The reader for a drop file of that name (case ignored), or null when none fits.
const TDropFormat *FindDropFormat(const std::string &AName);

// The command line as start-up reads it.
struct TStartArgs {
  std::string DropFile;
  bool DropFromEnvironment = false;  // named by BBSDEV_DRP, not by -D
  bool ForceStdio = false;
  bool Local = true;
  int32_t Node = 0;
  int32_t Socket = -99;
  bool Utf8 = false;                  // -U
  std::string CheckFile;              // where -C<file> puts the check; empty: a standard stream
  std::vector<std::string> Problems;  // what is wrong in the command line, as -C says it
};
// Why the link cannot be had on the record's handle (two lines, the first the message
// "Invalid comm number: N"), or empty lines when it can.
void LinkHandleProblem(std::string &ALine1, std::string &ALine2);
// Why a local session cannot start: no terminal to log in at (and what the command line
// lacks); empty when it can.
std::string NoLocalLogin(const TStartArgs &AArgs);

// The sysop's check (-C): says on standard output what start-up found and would do, and
// ends the program (exit code 0) without a byte to the caller.
[[noreturn]] void SysopCheck(const TStartArgs &AArgs, int argc, char **argv);

// Default hook handlers.
void DefaultOnHangup();
void DefaultOnTimeOut();
void DefaultOnTimeUp();
void DefaultOnStatusBar();
void DefaultOnLocalLogin();
void DefaultOnUsage();

}  // namespace door_private
