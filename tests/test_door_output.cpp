// Door output: where the bytes go, pipe and backtick codes, the wrappers, file and sixel display.
#include "doorkit/crt2.h"
#include "test_door_fixture.h"

using namespace doortest;

namespace {

// Adds nothing to DoorTest; each test below calls StartLink itself, except the stdio test, which
// starts the door from a drop file.
class DoorOutputTest : public DoorTest {};

TEST_F(DoorOutputTest, LinkModeSendsToTheCallerAndPaintsLocally) {
  StartLink();
  DoorWrite("|1FHello");
  // Attribute 0x1F splits into foreground F, bright white (1;37), and background 1, blue (44). The
  // colour goes out as two sequences ahead of the text.
  EXPECT_EQ(Caller(), "\x1B[1;37m\x1B[44mHello");
  EXPECT_EQ(RowTrimmed(1), "Hello");
  EXPECT_EQ(ConsoleCell(1, 1).Attr, 0x1F);

  // 0xFF is a telnet command byte on the wire, a glyph on the screen.
  DoorWriteLn("\xFF");
  // On the link, the byte is doubled as telnet's escaped data byte, and WriteLn's line end goes
  // out as CR LF.
  EXPECT_EQ(Caller(), "\xFF\xFF\r\n");
  // Column 6, because "Hello" fills columns 1 to 5.
  EXPECT_EQ(ConsoleCell(6, 1).Ch, 0xFF);

  // Both screens end up the same.
  TCallerScreen caller;
  DoorClrScr();
  DoorGotoXY(10, 5);
  DoorWrite("|0EFive");
  DoorCursorDown(2);
  DoorCursorLeft(4);
  DoorWrite("Seven");
  DoorCursorUp(1);
  DoorCursorRight(3);
  DoorWrite("Six!");
  DoorGotoXY(1, 1);
  DoorWrite("Top");
  DoorGotoXY(22, 6);
  DoorGotoX(40);
  DoorWrite("x40");
  DoorGotoY(9);
  DoorWrite("y9");
  DoorGotoXY(1, 10);
  DoorWriteCentered("|0FMiddle");
  caller.Feed(Caller());
  // Traced: "Five" leaves the cursor at 14,5. Down 2 and left 4 give 10,7 for "Seven". Up 1 and
  // right 3 from 15,7 give 18,6 for "Six!". GotoY keeps column 43, so "y9" starts there. "Middle"
  // is 6 wide on 80 columns, so it starts at column 38.
  const std::vector<std::pair<int, std::string>> kRows = {
      {1, "Top"},
      {5, "         Five"},
      {6, "                 Six!                  x40"},
      {7, "         Seven"},
      {9, "                                          y9"},
      {10, "                                     Middle"},
  };
  // Each row is checked on both screens: the local console and the emulator fed with the caller's
  // bytes.
  for (const auto &[y, text] : kRows) {
    EXPECT_EQ(RowTrimmed(y), text) << "local row " << y;
    EXPECT_EQ(caller.RowText(y), text) << "caller row " << y;
  }
  EXPECT_EQ(ConsoleCell(38, 10).Attr, 0x0F);

  // Save and restore (what ANSI BBS terminals know as ESC [s and ESC [u).
  DoorGotoXY(5, 12);
  DoorCursorSave();
  DoorGotoXY(1, 1);
  DoorCursorRestore();
  DoorWrite("back");
  // Positions go out row first, as ESC [ row ; col f. The restore also moves the local cursor, so
  // "back" lands at column 5 of row 12.
  EXPECT_EQ(Caller(), "\x1B[12;5f\x1B[s\x1B[1;1f\x1B[uback");
  EXPECT_EQ(RowTrimmed(12), "    back");
}

// The caller's stream on the standard handles, here a pipe in place of this program's own.
TEST_F(DoorOutputTest, StdioModeNeverTouchesTheLink) {
  ASSERT_TRUE(NetSocketPair(Net));
  TTempDir dir;
  // A board that writes type 0 with a live socket: the socket stays untouched.
  const std::string lines = "0\r\n" + std::to_string(Net.Door) + "\r\n0\r\nB\r\n1\r\nA\r\nA\r\n1\r\n10\r\n1\r\n2";
  std::string drop = dir.Write("DOOR32.SYS", lines + "\r\n");
  int Out[2];
  ASSERT_EQ(pipe(Out), 0);
  const int SavedOut = dup(STDOUT_FILENO);
  // Standard output is pointed at the pipe while the door runs and is put back at 175.
  dup2(Out[1], STDOUT_FILENO);
  Startup({"-D" + drop});
  ASSERT_TRUE(DoorStdio());
  DoorWriteLn("|0AHi\xFF");
  DoorTextColourAndBlink(4, true);
  DoorDisplaySixel(drop);  // painted locally in stdio mode
  DoorClose(false);
  dup2(SavedOut, STDOUT_FILENO);
  close(SavedOut);
  // With the saved copy gone and this end closed, no write end stays open, so the read loop below
  // ends at end of file.
  close(Out[1]);
  EXPECT_EQ(TakeCaller(Net.Peer), "");
  std::string stream;
  char buf[4096];
  for (ssize_t n; (n = read(Out[0], buf, sizeof buf)) > 0;) stream.append(buf, static_cast<size_t>(n));
  close(Out[0]);
  // In stdio mode the 0xFF is not doubled. The sixel file's bytes follow the colour and blink
  // sequences on the same stream.
  EXPECT_EQ(Escaped(stream), Escaped("\x1B[1;32m\x1B[40mHi\xFF\r\n\x1B[0;31m\x1B[40m\x1B[5m" + lines))
      << "the caller's bytes, no telnet";
  EXPECT_EQ(RowTrimmed(1), "Hi\xFF");
  EXPECT_EQ(ConsoleCell(1, 1).Attr, 0x0A);
  EXPECT_EQ(RowTrimmed(2), "0");
  // 0x84 is the blink bit 0x80 over colour 4, which goes out as red (31) with ESC[5m.
  EXPECT_EQ(TextAttr, 0x84);
}

TEST_F(DoorOutputTest, PipeAndBacktickCodes) {
  StartLink();
  const std::string colour1 = "\x1B[0;34m\x1B[40m\x1B[0m\x1B[40m\x1B[0;34m\x1B[40m";  // from 0x07
  struct {
    const char *Name;
    bool Tolvar;
    std::string Text;
    std::string Wire;
    uint64_t Slept;
  } kCases[] = {
      {"backtick passes with codes off", false, "a`1b", "a`1b", 0},
      {"short text is not pipe-converted", false, "|0", "|0", 0},
      {"pipe code converted", false, "|1F", "\x1B[1;37m\x1B[44m", 0},
      {"lone backtick is sent", true, "`", "`", 0},
      {"trailing backtick is dropped", true, "ab`", "ab", 0},
      {"double backtick does nothing", true, "a``b", "ab", 0},
      {"text, colour, text in order", true, "A`1B", "A" + colour1 + "B", 0},
      {"space, line end, backspace", true, "`x`\\`d", " \r\n\b", 0},
      {"background code", true, "`r1z", "\x1B[44mz", 0},
      {"background out of range eats three", true, "`r9z", "z", 0},
      {"background code at the end", true, "z`r", "z", 0},
      {"unknown code", true, "`Qz", "z", 0},
      {"bright colour", true, "`%", "\x1B[1;37m\x1B[0m\x1B[40m\x1B[1;37m", 0},
      {"blinking red", true, "`b", "\x1B[0;31m\x1B[40m\x1B[5m", 0},
      {"clear screen", true, "`c", "\x1B[0;37m\x1B[40m\x1B[40m\x1B[2J\x1B[1;1f\r\n\r\n", 0},
      {"pauses", true, "`l`w", "", 600},
      {"pipe code beside a backtick code", true, "|1F`x", "\x1B[1;37m\x1B[44m ", 0},
  };
  // Each case starts from attribute 7. Earlier output and sleep time are drained first, so Wire
  // and Slept belong to this case alone.
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.Name);
    DoorSession.TolvarWrite = c.Tolvar;
    DoorTextAttr(7);
    Caller();
    TakeSlept();
    DoorWrite(c.Text);
    EXPECT_EQ(Escaped(Caller()), Escaped(c.Wire));
    EXPECT_EQ(TakeSlept(), c.Slept);
  }
  // With both code kinds off, a pipe code passes as plain text.
  DoorSession.PipeWrite = false;
  DoorSession.TolvarWrite = false;
  DoorWrite("|1F");
  EXPECT_EQ(Caller(), "|1F");
}

TEST_F(DoorOutputTest, MorePromptWaitsForAKeyAndErasesItself) {
  StartLink();
  DoorSession.TolvarWrite = true;
  // The key is queued before the write, so the MORE prompt at `k finds it waiting and returns with
  // it in DoorLastKey.
  Send("q");  // the caller's key, already on its way
  DoorWrite("x`ky");
  EXPECT_EQ(DoorLastKey.Ch, 'q');
  const std::string wire = Caller();
  EXPECT_EQ(wire.substr(0, 1), "x");
  TCallerScreen caller;
  caller.Feed(wire);
  EXPECT_EQ(caller.RowText(1), "xy");
  EXPECT_EQ(RowTrimmed(1), "xy");
  EXPECT_EQ(ConsoleCell(2, 1).Attr, 0x02) << "the colour stays green";
  EXPECT_NE(wire.find("<"), std::string::npos);
  EXPECT_NE(wire.find("MORE"), std::string::npos);
  // Eight backspaces, eight spaces and eight backspaces blank the prompt. The "y" then follows "x"
  // on the same row.
  EXPECT_NE(wire.find("\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\b"), std::string::npos);
}

TEST_F(DoorOutputTest, Spinner) {
  StartLink();
  DoorSession.TolvarWrite = true;
  DoorWrite("a`|b");
  EXPECT_EQ(Escaped(Caller()), Escaped("a|\b\\\b-\b/\b|\b\\\b-\b/\b|\b \bb"));
  EXPECT_EQ(TakeSlept(), 900u);
  EXPECT_EQ(RowTrimmed(1), "ab");
}

TEST_F(DoorOutputTest, DisplayFile) {
  StartLink();
  TTempDir dir;
  struct {
    const char *Name;
    std::string Contents;
    std::string Wire;
  } kCases[] = {
      {"CR LF lines, the last line's end kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"LF lines, the last without an end", "a\nb", "a\r\nb"},
      {"empty line kept", "a\n\nb\n", "a\r\n\r\nb\r\n"},
      {"a line end alone", "\n", "\r\n"},
      {"empty file", "", ""},
      {"codes do not carry across lines", "|0\n7x", "|0\r\n7x"},
      {"codes in a line", "|0Ex", "\x1B[1;33m\x1B[40mx"},
      // As the drop files are read: a lone CR ends a line too, and 0x1A ends the file, so
      // an ANSI picture's SAUCE record after it never reaches the caller.
      {"lone CR lines", "a\rb\r\rc", "a\r\nb\r\n\r\nc"},
      {"CR LF split by the read-ahead", std::string(8191, 'x') + "\r\ny", std::string(8191, 'x') + "\r\ny"},
      {"0x1A ends the file", "art\r\n\x1ASAUCE00 title", "art\r\n"},
      {"0x1A mid-line", "ab\x1A\r\ncd", "ab"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.Name);
    // Every case rewrites the same file, so no content carries over from the case before.
    DoorDisplayFile(dir.Write("show.ans", c.Contents));
    EXPECT_EQ(Escaped(Caller()), Escaped(c.Wire));
  }
}

// A file longer than the screen, a screenful at a time: the window is rows 1 to 24 (the
// status bar is the sysop's), so 23 lines and the prompt on the last row.
TEST_F(DoorOutputTest, DisplayFilePaged) {
  StartLink();
  TTempDir dir;
  std::string text;
  for (int i = 1; i <= 60; i++) text += "line " + std::to_string(i) + "\n";
  const std::string file = dir.Write("long.txt", text);
  struct {
    const char *Keys;
    bool Whole;
    int LastLine;
    int Prompts;
  } kCases[] = {
      {" n", false, 46, 2},  // a screenful more, then stop
      {"q", false, 23, 1},
      {"\x1b", false, 23, 1},
      {"c", true, 60, 1},  // non-stop
      {"\r\r", true, 60, 2},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.Keys);
    DoorClrScr();
    Caller();
    Send(c.Keys);
    // The result is true only when the whole file was shown. "q", Esc and the "n" after a space
    // stop early.
    EXPECT_EQ(DoorDisplayFilePaged(file), c.Whole);
    const std::string wire = Caller();
    const std::string last = "line " + std::to_string(c.LastLine) + "\r\n";
    EXPECT_NE(wire.find(last), std::string::npos) << Escaped(wire);
    // A following line must never appear, even where the wire is cut off early.
    EXPECT_EQ(wire.find("line " + std::to_string(c.LastLine + 1) + "\r"), std::string::npos);
    int prompts = 0;
    for (size_t at = wire.find("MORE"); at != std::string::npos; at = wire.find("MORE", at + 1)) prompts++;
    EXPECT_EQ(prompts, c.Prompts);
    // The first prompt stands on the window's last row, under line 23.
    TCallerScreen screen;
    // The wire up to the first CR after the first prompt is the screen as it stood while the
    // prompt waited.
    screen.Feed(wire.substr(0, wire.find('\r', wire.find("MORE"))));
    EXPECT_EQ(screen.RowText(23), "line 23");
    EXPECT_EQ(screen.RowText(24), " <MORE>");
    // Once answered, it is gone from the caller's screen.
    TCallerScreen after;
    after.Feed(wire);
    for (int y = 1; y <= 25; y++) EXPECT_EQ(after.RowText(y).find("MORE"), std::string::npos) << "row " << y;
  }
  // The plain display never stops.
  DoorDisplayFile(file);
  EXPECT_EQ(Caller().find("MORE"), std::string::npos);
}

TEST_F(DoorOutputTest, DisplayFilePagedAsciiPromptKeepsTheColours) {
  StartLink();
  TTempDir dir;
  // In ASCII emulation, the prompt text comes from DoorMOREPrompts.ASCII.
  DoorDropInfo.Emulation = etASCII;
  DoorMOREPrompts.ASCII = "-- more --";
  std::string text;
  for (int i = 1; i <= 30; i++) text += "|0Bline\n";
  DoorTextAttr(0x0B);
  Caller();
  Send("x");
  // 30 lines need one prompt. "x" lets the display go on, so the whole file is shown.
  EXPECT_TRUE(DoorDisplayFilePaged(dir.Write("long.txt", text)));
  const std::string wire = Caller();
  EXPECT_NE(wire.find("-- more --"), std::string::npos);
  // "-- more --" is 10 characters wide, so it is erased with CR, ten spaces and CR.
  EXPECT_NE(wire.find("\r          \r"), std::string::npos) << "erased over its own width";
  EXPECT_EQ(GetTextAttr(), 0x0B);
}

TEST_F(DoorOutputTest, FormattedOutput) {
  StartLink();
  // The format is expanded first, and the pipe code in the result is then converted.
  DoorWriteF("|0E%s has %d points", "Jane", 42);
  EXPECT_EQ(Escaped(Caller()), Escaped("\x1B[1;33m\x1B[40mJane has 42 points"));
  EXPECT_EQ(RowTrimmed(1), "Jane has 42 points");
  // Longer than the routine's own buffer.
  const std::string longer(3000, 'x');
  // "%05.1f" of 2.25 gives "002.2": the value is rounded to one decimal and zero-padded to 5
  // characters.
  DoorWriteF("%s %05.1f", longer.c_str(), 2.25);
  EXPECT_EQ(Caller(), longer + " 002.2");
}

TEST_F(DoorOutputTest, DisplayFileThatCannotBeRead) {
  StartLink();
  TTempDir dir;
  struct {
    std::string Name;
    std::string Error;
  } kCases[] = {
      {dir.File("missing.ans"), "No such file or directory"},
      {dir.Path, "Is a directory"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.Name);
    Send("k");
    DoorLastKey.Ch = 0;
    DoorDisplayFile(c.Name);
    // The error text is the system's message for the failed open or read of the path.
    EXPECT_EQ(Caller(), "Error reading \"" + c.Name + "\": " + c.Error + "\r\nHit a key to continue\r\n");
    EXPECT_EQ(DoorLastKey.Ch, 'k') << "waited for a key";
  }
}

TEST_F(DoorOutputTest, SixelGoesToTheCallerOnly) {
  StartLink();
  TTempDir dir;
  // The picture holds "`1", "|1F" and bare LFs. With backtick codes on, the codes still pass
  // untouched, and only the line ends become CR LF.
  const std::string picture = "\x1BPq\"1;1;4;2#0;2;0;0;0|`1#0~~\n-`x|1F\n\x1B\\";
  DoorSession.TolvarWrite = true;
  DoorGotoXY(3, 4);
  Caller();
  // The local row is taken before the display, so it can be shown unchanged afterwards.
  const std::string before = Row(4);
  DoorDisplaySixel(dir.Write("vortex.sixel", picture));
  EXPECT_EQ(Escaped(Caller()), Escaped("\x1BPq\"1;1;4;2#0;2;0;0;0|`1#0~~\r\n-`x|1F\r\n\x1B\\"));
  EXPECT_EQ(Row(4), before) << "nothing painted locally";
  EXPECT_EQ(ConsoleCursorX(), 3);
  EXPECT_EQ(ConsoleCursorY(), 4);
  // Codes work again afterwards.
  DoorWrite("`x|1F");
  // After the picture, "`x" becomes a space again and "|1F" a colour.
  EXPECT_EQ(Caller(), " \x1B[1;37m\x1B[44m");
}

}  // namespace
