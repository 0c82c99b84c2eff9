// The test kit: runs a door the way a board does, for a door writer's own tests (GoogleTest
// or plain C++; it needs neither). A run writes the drop file for you (any format the kit
// reads), puts the caller on a loopback socket (-N -S or a drop file naming it) or on the
// door's terminal (stdio mode), and gives the door a terminal of its own as the sysop's
// console; or it starts the door with no caller at all (local mode), the sysop at that
// terminal. The test types as the caller and as the sysop, reads the caller's screen as
// 80x25 cells with colours (painted by the kit's own ANSI interpreter from the bytes the
// caller gets, as a BBS terminal shows them: ANSI music and sixel pictures, which such a
// terminal plays or draws apart from the text, stay off the cells), waits for text with a time-out, and after the end
// sees the exit code and whether the caller is still connected to the board.
//
// Several runs at once: each has its own caller's screen, and every wait reads on for all
// of them, so no door ever blocks on a full socket or terminal. Runs started on one board
// (TDoorTestBoard) share its runtime folder and door folder and take nodes of their own:
// doors that meet other nodes meet there. A test program does not call DoorStartup itself.
//
// Every call is bounded in time and fails rather than hangs or ends the test program: a
// door that never reads, ends without a word, or leaves the caller's connection broken
// fails the test that waits on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door.h"

// How the board hands the caller over.
enum TDoorTestWay : int32_t {
  twDropFile = 0,     // a drop file (DropFileName) names the caller's socket, -D<file>
  twCommandLine = 1,  // -N<node> -S<socket>, no drop file
  twStdio = 2,        // the caller is on the door's terminal; the drop file says local (or -X)
  twLocal = 3,        // no drop file, no board's switches: the sysop is the caller, and the
                      // screen read is the sysop's console as the door draws it on its terminal
};

struct TDoorTestBoard;

struct TDoorTestOptions {
  std::string Program;            // the door's binary
  std::vector<std::string> Args;  // switches of the door's own, after the board's
  TDoorTestWay Way = twDropFile;
  // The format, by its file name as a board writes it: DOOR32.SYS, DOOR.SYS, DORINFO1.DEF,
  // INFO.1, CHAIN.TXT, DOORFILE.SR, SFDOORS.DAT, CALLINFO.BBS, TRIBBS.SYS. Only DOOR32.SYS
  // and INFO.* can name a socket; with twDropFile any other format runs in stdio mode.
  std::string DropFileName = "DOOR32.SYS";
  // What the drop file tells the door (ComType and ComNum are filled in by the run).
  TDoorDropInfo Caller;
  std::string Folder;  // where the door starts; empty: the board's door folder, or without
                       // a board the node's fresh folder
  TDoorTestBoard *Board = nullptr;  // the board the run joins; null: a board of its own
  bool Tcp = false;    // loopback TCP (as a board's listener gives it) instead of a socketpair
  // The door's terminal as most sysops' are today (LC_ALL=C.UTF-8, TERM=xterm) instead of a
  // CP437 one (LC_ALL=C, TERM=ansi); what the door writes there is read back to CP437 for
  // the screen. For local runs, and stdio runs whose caller is served UTF-8.
  bool Utf8Terminal = false;
};

struct TDoorTestCell {
  uint8_t Ch;    // the CP437 byte
  uint8_t Attr;  // PC attribute: foreground bits 0-3, background bits 4-6, blink bit 7
};

// A board of several nodes: runs started on it share one runtime folder (XDG_RUNTIME_DIR:
// the sysop's view and whatever the doors keep there) and one door folder where they start,
// and take nodes 1, 2, 3 ... unless the caller's facts name one. Made at its first run,
// removed whole when the struct goes; let it outlive its runs.
struct TDoorTestBoard {
  std::string Folder;         // the board's own folder, empty until the first run
  std::string RuntimeFolder;  // Folder/run
  std::string DoorFolder;     // Folder/door, where the doors start
  int32_t NextNode = 1;

  TDoorTestBoard() = default;
  TDoorTestBoard(const TDoorTestBoard &) = delete;
  TDoorTestBoard &operator=(const TDoorTestBoard &) = delete;
  ~TDoorTestBoard();
};

// One door run. Set up by DoorTestStart, ended (the door and every process of its session
// killed, its node's socket and folder removed) by DoorTestStop or when the struct goes.
struct TDoorTestRun {
  pid_t Pid = -1;
  int Status = -1;         // waitpid's status once ended
  bool Ended = false;
  int CallerFd = -1;       // the caller's end of the socket (link runs)
  int BoardFd = -1;        // the board's own descriptor of the caller, kept open as boards do
  int TerminalFd = -1;     // the door's terminal (the sysop's console; the caller in stdio)
  bool CallerClosed = false;  // the caller's end saw the connection close
  int32_t Node = 0;        // the node the board gave the run
  std::string NodeFolder;  // the fresh folder the drop file is written in
  std::string RuntimeFolder;  // the runtime folder the door was given (its board's)
  std::string DropFile;    // its path, empty without one
  std::string Received;    // all the caller got, telnet commands taken out
  std::string Terminal;    // all the door wrote on its terminal
  int TelnetState = 0;
  pid_t Session = -1;         // the door's session: killed whole at the end
  TDoorTestBoard OwnBoard;    // the run's board when it joins none

  TDoorTestRun() = default;
  TDoorTestRun(const TDoorTestRun &) = delete;
  TDoorTestRun &operator=(const TDoorTestRun &) = delete;
  ~TDoorTestRun();
};

// Writes AInfo as a drop file of the format AName names (see DropFileName) into AFolder and
// returns its path; empty for a name of no supported format or a file that cannot be written.
std::string DoorTestWriteDropFile(const std::string &AFolder, const std::string &AName,
                                  const TDoorDropInfo &AInfo);

// The caller's telnet client: what ABytes show once telnet commands are taken off (IAC IAC
// is a data byte; option commands and subnegotiations are dropped). AState carries a
// command split between calls; start it at 0.
std::string DoorTestTelnetData(int &AState, std::string_view ABytes);

// Starts the door; false (with nothing left running) if it could not be started: a program
// that is missing or cannot be run, a drop file that cannot be written. The door gets only
// the standard handles and the caller's socket, in a session of its own.
bool DoorTestStart(TDoorTestRun &ARun, const TDoorTestOptions &AOptions);
// Types as the caller, and on the sysop's keyboard (in stdio and local mode both are the
// terminal), reading on meanwhile; false when not all went within ATimeoutMs (a door that
// does not read) or the line is gone.
bool DoorTestType(TDoorTestRun &ARun, std::string_view AKeys, int ATimeoutMs = 15000);
bool DoorTestTypeSysop(TDoorTestRun &ARun, std::string_view AKeys, int ATimeoutMs = 15000);
// Reads on until the door has read every key typed so far, the caller's and the sysop's
// (a hot key it acts on at once is then read); true if it did within ATimeoutMs.
bool DoorTestTaken(TDoorTestRun &ARun, int ATimeoutMs = 15000);

// Reads what the doors send for AMilliseconds (0: takes only what is there now).
void DoorTestPump(TDoorTestRun &ARun, int AMilliseconds);
// Reads until ACondition holds (it is asked after every read), the door and the caller's
// connection are both gone, or ATimeoutMs pass; true if it held. The screen routines without
// a run read ARun's screen meanwhile.
bool DoorTestUntil(TDoorTestRun &ARun, const std::function<bool()> &ACondition, int ATimeoutMs = 15000);
// Reads until row AY of the caller's screen shows AText from column AX, or ATimeoutMs pass;
// true if it did. False at once for a place or a text off the 80x25 screen.
bool DoorTestShows(TDoorTestRun &ARun, int AY, int AX, std::string_view AText, int ATimeoutMs = 15000);
// Reads until the caller has been sent AText (anywhere in Received), or ATimeoutMs pass.
bool DoorTestSaw(TDoorTestRun &ARun, std::string_view AText, int ATimeoutMs = 15000);
// A run's caller's screen, 1-based, column first: a cell, a row's 80 bytes, the cursor.
// Off the screen: a blank cell, a blank row.
TDoorTestCell DoorTestCell(TDoorTestRun &ARun, int AX, int AY);
std::string DoorTestRow(TDoorTestRun &ARun, int AY);
int DoorTestCursorX(TDoorTestRun &ARun);
int DoorTestCursorY(TDoorTestRun &ARun);
// The same for the screen of the run last started or read (DoorTestUntil, DoorTestShows...).
TDoorTestCell DoorTestCell(int AX, int AY);
std::string DoorTestRow(int AY);
int DoorTestCursorX();
int DoorTestCursorY();

// The sysop's screen as the door keeps it (the caller's mirror and the status bar on row
// 25), as the sysop's viewer gets it: the run watches its node from the first call on.
// Reads until row AY shows AText from column AX, or ATimeoutMs pass; false as well for a
// door that offers no view (-P, local mode).
bool DoorTestSysopShows(TDoorTestRun &ARun, int AY, int AX, std::string_view AText, int ATimeoutMs = 15000);
TDoorTestCell DoorTestSysopCell(TDoorTestRun &ARun, int AX, int AY);
std::string DoorTestSysopRow(TDoorTestRun &ARun, int AY);

// Waits up to ATimeoutMs for the door to end, reading on meanwhile; true if it ended.
bool DoorTestWait(TDoorTestRun &ARun, int ATimeoutMs = 15000);
// The exit code of an ended door; -1 while running or when a signal ended it.
int DoorTestExitCode(const TDoorTestRun &ARun);
// After the end: whether the board still reaches the caller, both ways, on a socket whose
// flags are as the board left them (the door closed only its own handle). Always true for
// a stdio or local run, whose caller the board holds itself.
bool DoorTestCallerConnected(TDoorTestRun &ARun);
// Ends the run: the door and every process of its session are killed if still there, its
// descriptors, node socket and node folder go.
void DoorTestStop(TDoorTestRun &ARun);
