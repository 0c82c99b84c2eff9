// The sysop's check (-C): the door says in plain text what the board gave it and what it
// would do, into a file as well as onto a terminal, and leaves the caller untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boards/caller.h"

namespace {

using boards::TChild;

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &APath) {
  std::ifstream In(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Builds a DOOR32.SYS text with CR LF line ends: the connection type, the handle, then fixed
// values that the report tests expect back, such as speed 38400, record 5, "Jane Caller" with
// alias "Jane", access 30, 45 minutes, emulation 0 (shown as ASCII) and node 3.
std::string Door32(int32_t AType, const std::string &AHandle) {
  return std::to_string(AType) + "\r\n" + AHandle + "\r\n38400\r\nTest Board\r\n5\r\nJane Caller\r\nJane\r\n30\r\n45\r\n0\r\n3\r\n";
}

// Names which of the door's two output streams a case expects the report on.
enum TStream { OUTPUT, ERROR };

// Runs the door with -C and AArgs, standard output and error each into a file; the
// caller's socket AKeep inherited. Returns what AWhere holds; the other stays empty.
std::string Check(const TTempDir &ADir, const std::string &AArgs, int AKeep = -1, TStream AWhere = OUTPUT) {
  TChild Door;
  // Both files sit in the test's own folder, so each Check call overwrites the report of the call
  // before.
  const std::string Out = ADir.File("check.txt"), Err = ADir.File("errors.txt");
  // The shell does the redirection, so the door's standard output and error are the two files and
  // standard input is /dev/null; the single quotes keep a folder path with spaces whole.
  EXPECT_TRUE(Door.Start({"/bin/sh", "-c", std::string(VANTORAMA_BIN) + " -C " + AArgs + " >'" + Out + "' 2>'" + Err +
                                               "' </dev/null"},
                         ADir.Path, AKeep));
  // The check must end on its own, without waiting for any caller input.
  EXPECT_TRUE(Door.Wait(15000));
  EXPECT_TRUE(Door.ExitedWith(0)) << Door.Log;
  // With both streams redirected, anything in the child's log means the door wrote somewhere other
  // than the two files.
  EXPECT_EQ(Door.Log, "") << "nothing on the terminal";
  // The report must land on one stream only; for example, with ERROR the output file has to stay
  // empty.
  EXPECT_EQ(ReadFile(AWhere == OUTPUT ? Err : Out), "") << "the report on the other stream";
  // The file is read after the door has ended, so the report is complete.
  return ReadFile(AWhere == OUTPUT ? Out : Err);
}

TEST(SysopCheckTest, SaysWhatTheDoorGotWithoutTouchingTheCaller) {
  TTempDir Dir;
  TNetPair Pair;
  ASSERT_TRUE(NetTcpPair(Pair));
  const std::string Fd = std::to_string(Pair.Door);
  // Connection type 2 with the handle of a real loopback TCP socket, which the door inherits so
  // the check can inspect that descriptor.
  const std::string Drop = Dir.Write("DOOR32.SYS", Door32(2, Fd));
  const std::string Said = Check(Dir, "-D" + Drop, Pair.Door);
  // Each expected line is matched as a substring, so the order of lines does not matter; the
  // Handle line stops at the colon because the port varies.
  for (const std::string &Line : std::vector<std::string>{
           "the sysop's check. Nothing is sent to the caller.\n",
           "Program:    Zarvex v13.09.02\n",
           "Drop file:  " + Drop + "\n",
           "Format:     DOOR32.SYS, the name contains \"DOOR32.SYS\" (case ignored)\n",
           "Mode:       link: the drop file says connection type 2 (telnet) on handle " + Fd + "\n",
           "Handle:     " + Fd + ": open, a stream socket, connected to 127.0.0.1:",
           "Node:       3\n",
           "Caller:     \"Jane Caller\", alias \"Jane\"\n",
           "Minutes:    45 (2700 seconds)\n",
           "Emulation:  ASCII\n",
           "Access:     30, record 5, speed 38400\n",  // as the file says it
       }) {
    // On failure, prints both the wanted line and the whole report.
    EXPECT_NE(Said.find(Line), std::string::npos) << "want: " << Line << "\ngot:\n" << Said;
  }
  // Not a byte to the caller (no telnet announcements), and the caller still connected.
  EXPECT_FALSE(NetReadable(Pair.Peer, 200));
  // Sending through the door's end after the door has ended shows the socket is still open and
  // connected.
  ASSERT_TRUE(NetSend(Pair.Door, "still here"));
  EXPECT_EQ(NetRecv(Pair.Peer, 10), "still here");
}

// Every case runs in one folder with the same Unix socket kept open, so the cases differ only in
// their arguments.
TEST(SysopCheckTest, SaysWhyForEveryWayOfRunning) {
  TTempDir Dir;
  TNetPair Unix;
  ASSERT_TRUE(NetSocketPair(Unix));
  const std::string Fd = std::to_string(Unix.Door);
  // Separate subfolders let several files named DOOR32.SYS coexist; the format is chosen by the
  // file's name.
  for (const char *Sub : {"t0", "t2", "bad"}) std::filesystem::create_directory(Dir.File(Sub));
  struct TCase {
    const char *Name;
    std::string Args;
    std::vector<std::string> Lines;
    // Cases where the door would run in stdio mode, or would stop with an error, expect the report
    // on standard error.
    TStream Where = OUTPUT;  // standard error where standard output may be the caller's
  };
  // For "-N one", the report is expected to say that -N names nothing and then that "one" is no
  // switch, one after the other.
  const TCase kCases[] = {
      {"nothing, and no terminal", "",
       {"Mode:       none: no caller is named (-D drop file, or -N node and -S socket), and there is no terminal "
        "to log in at\nWould:      say so and end"}},
      {"a bare word, a switch naming nothing", "-N 1 x.sys -S",
       {"Problem:    \"x.sys\" is no switch", "Problem:    -S names nothing",
        "Mode:       none: -S names no socket (a descriptor's number)"}},
      {"a path read as switches", "-N 1 /sbbs/x.sys", {"Problem:    -Sbbs/x.sys: \"bbs/x.sys\" is no number"}},
      {"-N with a word", "-N one", {"Problem:    -N names nothing\nProblem:    \"one\" is no switch"}},
      {"-N -S on a local socket", "-N2 -S" + Fd + " -D" + Dir.File("DOOR32.SYS"),
       {"Mode:       link: -N and -S name the node and the caller's socket; the drop file named as well is not read",
        "Handle:     " + Fd + ": open, a stream socket, connected to an unnamed local socket", "Node:       2"}},
      {"-N -S on a closed descriptor", "-N2 -S250",
       {"Handle:     250: not open in this process",
        "Would:      stop with \"Invalid comm number: 250\": Descriptor 250 is not open"},
       ERROR},
      {"-S without -N", "-S5", {"Mode:       none: -S needs -N with a node above 0"}},
      {"no such drop file", "-D " + Dir.File("DOOR.SYS"),
       {"Drop file:  " + Dir.File("DOOR.SYS") + "\nFormat:     none: there is no such file",
        "Would:      stop with \"Drop File Does Not Exist"},
       ERROR},
      {"a name of no format", "-D" + Dir.Write("PCBOARD.SYS", "x\n"), {"Format:     none: the name fits no format"},
       ERROR},
      {"DOOR32.SYS type 0", "-D" + Dir.Write("t0/DOOR32.SYS", Door32(0, "0")),
       {"Mode:       stdio: the drop file says connection type 0 (local)",
        "Minutes:    45 (2700 seconds; in stdio mode the board keeps the time)"},
       ERROR},
      {"DOOR32.SYS type 2 with -X", "-X -D" + Dir.Write("t2/DOOR32.SYS", Door32(2, "5")),
       {"Mode:       stdio: -X was given (the drop file says connection type 2 (telnet))"}, ERROR},
      {"DOOR32.SYS with handle -1", "-D" + Dir.Write("bad/DOOR32.SYS", Door32(2, "-1")),
       {"Mode:       none: connection type 2 (telnet) with handle -1",
        "Would:      stop with \"Invalid comm number: -1\""},
       ERROR},
      {"chain.txt, lower case", "-D" + Dir.Write("chain.txt", "7\nbob\nBob Smith\n"),
       {"Format:     CHAIN.TXT, the file's name (case ignored)", "Mode:       stdio: the drop file says connection type 0",
        "Caller:     \"Bob Smith\", alias \"bob\"", "record 7,"},
       ERROR},
      // A real WWIV's files: the time in seconds, the record as written, COM1 refused.
      {"WWIV's DOOR32.SYS", "-D" VANTORAMA_SOURCE_DIR "/tests/fixtures/dropfiles/wwiv-5.9/door32.sys",
       {"Minutes:    8 (480 seconds;", "Access:     10, record 2, speed 38400"}, ERROR},
      {"WWIV's DORINFO1.DEF", "-D" VANTORAMA_SOURCE_DIR "/tests/fixtures/dropfiles/wwiv-5.9/dorinfo1.def",
       {"Mode:       link: the drop file says connection type 1 (serial) on handle 1",
        "Would:      stop with \"Invalid comm number: 1\": COM1 is a serial port; descriptor 1 is the door's own "
        "standard output.",
        "record none in this format"},
       ERROR},
  };
  // Each case gets a fresh Check run, and SCOPED_TRACE labels any failure with the case's name.
  for (const TCase &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    const std::string Said = Check(Dir, Case.Args, Unix.Door, Case.Where);
    // Each expected piece is found as a substring anywhere in the report.
    for (const std::string &Line : Case.Lines) EXPECT_NE(Said.find(Line), std::string::npos) << Line << "\n" << Said;
  }
}

}  // namespace
