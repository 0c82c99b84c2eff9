// The lean wire: what the caller's terminal shows at every point where the link sends is
// what the full stream shows there, on an independent terminal emulator, for random door
// output and for the kit's own screens (line input, the lightbar, the MORE prompt, clear
// screens, the time-up, idle and hang-up ends); and the lean stream is the smaller.
#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console_internal.h"
#include "doorkit/comm.h"
#include "doorkit/console.h"
#include "e2e/wire.h"
#include "test_door_fixture.h"
#include "vtshot.h"

using namespace doortest;

namespace {

// A caller's terminal fed from the wire; its own colours are black on white, as stock
// xterm's, so a screen that leaves cells in them shows.
struct TWireCaller {
  explicit TWireCaller(int ACols = 80, int ARows = 25) : Vt(ACols, ARows, false) { Vt.DefaultAttr = 0x70; }
  TVtScreen Vt;
  TTelnetData Telnet;
  size_t Bytes = 0;
  void Feed(std::string_view AWire) {
    Bytes += AWire.size();
    VtFeed(Vt, Telnet.Take(AWire));
  }
};

std::string Visible(std::string_view ABytes) { return Escaped(ABytes.substr(0, 120)); }

// --- The link alone: random door output, the full stream straight into one terminal, the
// lean stream through the link into another, compared wherever the link sends.

class LeanLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommReset();
    ASSERT_TRUE(NetSocketPair(Net));
    CommOpen(Net.Door);
    Tap.Start(Net.Peer);
    CommSetLean(true);
  }
  void TearDown() override {
    CommClose(false);
    Net.Door = -1;
    Tap.Finish();
    CommReset();
  }

  void Write(const std::string &AText) {
    VtFeed(Full.Vt, AText);  // straight to the terminal: no telnet on this side
    Sent += AText.size();
    Recent += AText;
    CommWrite(AText);
  }
  // The link sends; both screens must agree.
  void Flush(int AStep) {
    CommFlushOutBuffer();
    const std::string Got = Tap.Take();
    Lean.Feed(Got);
    const std::string Diff = VtShotDifference(VtShot(Full.Vt), VtShot(Lean.Vt));
    ASSERT_EQ(Diff, "") << "step " << AStep << " after " << Visible(Recent.substr(Recent.size() > 120 ? Recent.size() - 120 : 0)) << "\nsent " << Escaped(Got.substr(Got.size() > 200 ? Got.size() - 200 : 0));
    Recent.clear();
  }

  // The lean wire is back in step: AScreen drawn once more draws both terminals alike, and
  // drawn again after that sends nothing.
  void ExpectBackInStep(const std::string &AScreen) {
    Write(AScreen);
    Flush(1);
    Lean.Bytes = 0;
    Write(AScreen);
    Flush(2);
    EXPECT_EQ(Lean.Bytes, 0u);
  }

  // Both terminals ACols x ARows from here.
  void Size(int ACols, int ARows) {
    VtResize(Full.Vt, ACols, ARows);
    VtResize(Lean.Vt, ACols, ARows);
    Rows = ARows;
  }
  void RandomOutput(uint32_t ASeed, int ASteps);

  TNetPair Net;
  TWireTap Tap;
  TWireCaller Full, Lean;
  int Rows = 25;
  size_t Sent = 0;
  std::string Recent;
};

TEST_F(LeanLinkTest, RandomDoorOutputShowsTheSameWhereverTheLinkSends) { RandomOutput(1409, 40000); }

// A caller whose size the door does not know, 80 x 24 as PuTTY's and xterm's; the same
// told to the door; a larger one told.
TEST_F(LeanLinkTest, TheSameScreenOnTheCallersOwnSize) {
  const struct {
    int Cols, Rows;
    bool Told;
  } kSizes[] = {{80, 24, false}, {80, 24, true}, {100, 30, true}};
  uint32_t Seed = 7;
  for (const auto &S : kSizes) {
    SCOPED_TRACE(std::to_string(S.Cols) + "x" + std::to_string(S.Rows) + (S.Told ? " told" : ""));
    CommSetScreenSize(S.Told ? static_cast<uint16_t>(S.Cols) : 0, S.Told ? static_cast<uint16_t>(S.Rows) : 0);
    Size(S.Cols, S.Rows);
    RandomOutput(Seed++, 6000);
    if (HasFatalFailure()) return;
  }
}

void LeanLinkTest::RandomOutput(uint32_t ASeed, int ASteps) {
  uint32_t Seed = ASeed;
  auto Next = [&Seed](uint32_t AMod) {
    Seed = Seed * 1664525u + 1013904223u;
    return (Seed >> 8) % AMod;
  };
  auto Num = [&](uint32_t AMod) { return std::to_string(Next(AMod)); };
  const int SGR[] = {0, 1, 5, 22, 25, 7, 4, 39, 49, 90};
  Write("\x1b[2J\x1b[1;1f");
  std::string Pending;  // written in pieces that cut sequences anywhere
  for (int Step = 0; Step < ASteps; ++Step) {
    std::string S;
    // Mostly what doors send most (text, moves on the screen, the builders' colours), so the
    // lean wire has work to do; now and then what it must pass on whole.
    const uint32_t K = Next(100);
    if (K < 30) {  // text: ASCII, and CP437 glyphs this emulator also takes as one glyph each
      for (uint32_t I = 0, N = Next(14); I < N; ++I) S += static_cast<char>(Next(8) ? 0x20 + Next(0x5F) : 0xA0 + Next(0x5F));
    } else if (K < 44) {
      S = "\x1b[" + std::to_string(Next(static_cast<uint32_t>(Rows)) + 1) + ";" + std::to_string(Next(79) + 1) + (Next(2) ? "H" : "f");
    } else if (K < 50) {
      S = AnsiTextAttr(static_cast<uint8_t>(Next(256)));
    } else if (K < 56) {
      S = Next(2) ? AnsiTextColour(static_cast<uint8_t>(Next(16))) : AnsiTextBackground(static_cast<uint8_t>(Next(8)));
    } else if (K < 62) {
      S = "\x1b[" + Num(8) + "ABCD"[Next(4)];
    } else if (K < 68) {
      S = std::string(1, "\r\n\b"[Next(3)]);
    } else if (K < 72) {
      S = "\x1b[";
      for (uint32_t I = 0, N = Next(4); I <= N; ++I) {
        if (I) S += ';';
        const uint32_t P = Next(20);
        S += std::to_string(P < 10 ? SGR[P] : (P < 15 ? 30 : 40) + static_cast<int>(Next(8)));
      }
      S += 'm';
    } else {
      switch (K - 72) {
        case 0: S = "\x1b[" + Num(30) + ";" + Num(90) + "f"; break;  // beyond the screen too
        case 1: S = "\x1b[" + Num(90) + "ABCD"[Next(4)]; break;
        case 2: S = Next(3) ? "\r\n" : "\n"; break;
        case 3: S = std::string(Next(3) + 1, '\b'); break;
        case 4: S = Next(6) ? "\x1b[K" : "\x1b[" + Num(3) + "K"; break;
        case 5: S = Next(6) ? "\x1b[" + Num(3) + "J" : "\x1b[2J\x1b[1;1f"; break;
        case 6: S = Next(2) ? "\x1b[s" : "\x1b[u"; break;
        case 7: S = Next(2) ? "\x1b" "7" : "\x1b" "8"; break;
        case 8:
        case 9: S = "\x1b[s\x1b[1;1H\x1b[NMB T160 O" + Num(6) + " " + "CDEFGAB"[Next(7)] + "16\x0e\x1b[u"; break;
        case 10: S = "\x1bPq#0;2;0;0;0#0~~@@~~\r\n-\x1b\\"; break;
        case 11: S = Next(2) ? "\x1b[?25l" : "\x1b[?25h"; break;
        case 12: S = "\x1b[" + Num(3) + "LMSTP@X"[Next(7)]; break;
        case 13: S = Next(2) ? "\x07" : (Next(2) ? "\t" : "\x7f"); break;
        case 14:
        case 15: {  // to the last column, the bottom-right cell now and then
          const int Row = Next(8) ? static_cast<int>(Next(static_cast<uint32_t>(Rows) - 1)) + 1 : Rows;
          S = "\x1b[" + std::to_string(Row) + ";" + std::to_string(78 + Next(3)) + "H" + "xyz" + (Next(2) ? "\r\n" : "");
          break;
        }
        case 16:
        case 17:
        case 18: {  // the same banner drawn again where it stood, as doors redraw
          const char *At[] = {"1;1", "1;9", "12;30", "24;30", "25;60"};
          S = std::string("\x1b[") + At[Next(5)] + "H\x1b[0;33m\x1b[44mVANTORAMA 2025";
          break;
        }
        default: S = AnsiGotoXY(static_cast<uint8_t>(Next(80) + 1), static_cast<uint8_t>(Next(25) + 1)) + AnsiTextColour(static_cast<uint8_t>(Next(8))); break;
      }
    }
    Pending += S;
    if (Next(3) == 0) {
      const size_t Cut = Next(static_cast<uint32_t>(Pending.size()) + 1);
      Write(Pending.substr(0, Cut));
      Pending.erase(0, Cut);
    }
    if (Next(6) == 0) {
      Flush(Step);
      if (HasFatalFailure()) return;
    }
  }
  Write(Pending);
  Flush(-1);
  // Where the colours and the cursor keep being restated, the difference is far smaller.
  EXPECT_LT(Lean.Bytes, Sent);
}

TEST_F(LeanLinkTest, SendsOnlyTheDifferenceAndLeavesTheCursorWhereTheFullStreamDoes) {
  Write("\x1b[2J\x1b[1;1f\x1b[0;37m\x1b[40m\x1b[5;10fHello, world");
  Flush(0);
  Lean.Bytes = 0;
  // The same text again, and one letter changed: the letter, and the cursor back where
  // the full stream leaves it.
  Write("\x1b[5;10fHello, world");
  Flush(1);
  EXPECT_EQ(Lean.Bytes, 0u);
  Write("\x1b[5;10fHello, World\x1b[0;31m\x1b[40m");
  CommFlushOutBuffer();
  const std::string Got = Tap.Take();
  Lean.Feed(Got);
  EXPECT_EQ(Visible(Got), Visible("\x1b[5DW\x1b[4C"));
  EXPECT_EQ(VtShotDifference(VtShot(Full.Vt), VtShot(Lean.Vt)), "");
  // Music goes out whole, in its place: after the difference, the cursor put where the full
  // stream has it first.
  Write("\x1b[1;1fX\x1b[s\x1b[1;1H\x1b[NMB T160 O4 C16\x0e\x1b[u");
  CommFlushOutBuffer();
  const std::string Note = Tap.Take();
  Lean.Feed(Note);
  EXPECT_EQ(Visible(Note), Visible("\x1b[H\x1b[31mX\x1b[s\x1b[1;1H\x1b[NMB T160 O4 C16\x0e\x1b[u"));
  EXPECT_EQ(VtShotDifference(VtShot(Full.Vt), VtShot(Lean.Vt)), "");
  // The cursor is the terminal's own after the note: the next move goes out as it is. A
  // glyph 0xFF goes out as telnet's IAC IAC.
  Write("\x1b[7;1fA\xFF");
  CommFlushOutBuffer();
  EXPECT_EQ(Visible(Tap.Take()), Visible("\x1b[7;1fA\xFF\xFF"));
}

// A character set changed by the door leaves the rest to the full stream.
TEST_F(LeanLinkTest, ACharacterSetHandsTheRestToTheFullStream) {
  Write("\x1b[2J\x1b[1;1f\x1b[0;37m\x1b[40m\x1b[3;3fabc");
  Flush(0);
  const std::string Rest = "\x1b(0lqqk\x1b(B\x1b[3;3fabc\x1b[4;4fq";
  Write(Rest);
  CommFlushOutBuffer();
  const std::string Got = Tap.Take();
  Lean.Feed(Got);
  EXPECT_EQ(Visible(Got), Visible(Rest));
  EXPECT_EQ(VtShotDifference(VtShot(Full.Vt), VtShot(Lean.Vt)), "");
}

// What the door sends past the model (CommWriteRaw, CommWriteBlock) is still followed: an
// erase written raw, and the screen drawn again.
TEST_F(LeanLinkTest, RawWritesPassThroughTheModel) {
  const std::string Screen = "\x1b[0;37m\x1b[44m\x1b[5;10fHello\x1b[6;10fworld";
  Write("\x1b[2J\x1b[1;1f" + Screen);
  Flush(0);
  VtFeed(Full.Vt, "\x1b[0m\x1b[2J");
  CommWriteRaw("\x1b[0m\x1b[2J");
  const char Block[] = "\x1b[3;3fXY";
  VtFeed(Full.Vt, Block);
  CommWriteBlock(Block, static_cast<int32_t>(sizeof Block - 1));
  Write(Screen);
  Flush(1);
}

// SyncTERM's other music forms are music too: the lean wire goes on after them.
TEST_F(LeanLinkTest, EveryMusicFormIsMusic) {
  for (const char *Note : {"\x1b[NMB T160 O4 C16\x0e", "\x1b[|MB T160 O4 C16\x0e", "\x1b[MB T160 O4 C16\x0e"}) {
    SCOPED_TRACE(Escaped(Note));
    Write(std::string("\x1b[2J\x1b[1;1f\x1b[0;37m\x1b[40m\x1b[3;3fabc\x1b[1;1H") + Note + "\x1b[3;3fabc\x1b[9;9fdef");
    Flush(0);
    ExpectBackInStep("\x1b[3;3fabc\x1b[9;9fdef");
  }
}

// The door's writes are read where the link sends: many between two sends, and one larger
// than all that waits, draw the same screen.
TEST_F(LeanLinkTest, ManyWritesBetweenSendsAndOneLargeWrite) {
  Write("\x1b[2J\x1b[1;1f");
  for (int I = 0; I < 3000; ++I) {
    Write(AnsiGotoXY(static_cast<uint8_t>(I * 7 % 70 + 1), static_cast<uint8_t>(I % 24 + 1)) + AnsiTextAttr(static_cast<uint8_t>(I % 128)));
    Write("frame " + std::to_string(I));
  }
  Flush(0);
  std::string Large;
  for (int I = 0; I < 1000; ++I) Large += AnsiGotoXY(static_cast<uint8_t>(I % 60 + 1), static_cast<uint8_t>(I % 20 + 1)) + "line " + std::to_string(I) + "\r\n";
  ASSERT_GT(Large.size(), 16384u);
  Write("x");
  Write(Large);
  Flush(1);
}

// Where terminals part ways, the rest of the session is the full stream's: the door's bytes
// go out exactly as they came, however they are cut into writes, and both screens agree.
TEST_F(LeanLinkTest, WhereTerminalsPartWaysTheDoorsBytesGoOutAsTheyCame) {
  // Long by its leading zeros: libvterm keeps no more than 16 parameters.
  const std::string Long = "\x1b[" + std::string(30, '0') + ";" + std::string(30, '0') + "1;33m\x1b[4;4fq";
  const struct {
    const char *Name;
    std::string Rest;
    std::vector<size_t> Cuts;  // where the rest is cut into writes
  } kCases[] = {
      {"a sequence longer than any a door sends", Long, {}},
      {"... cut over three writes", Long, {5, 40}},
      {"... cut after its 64th byte", Long, {70}},
      {"ESC inside a control sequence", "\x1b[1\x1b[2J\x1b[4;4fq", {3}},
      {"a control inside a control sequence", "\x1b[1\r2Cq", {}},
      {"an intermediate inside a control sequence", "\x1b[1!pq", {}},
      {"a parameter after an intermediate", "\x1b[1 2qq", {}},
      {"a control inside an escape", "\x1b\rq\x1b[4;4fq", {1}},
      {"an ESC inside a picture", "\x1bPq#0~~\x1b[4;4Hq\x1b\\", {7}},
      {"... the ESC the last byte of a write", "\x1bPq#0~~\x1b[4;4Hq\x1b\\", {7, 8}},
      {"BEL inside a picture", "\x1bPq#0~~\x07\x1b[4;4Hq\x1b\\", {}},
      {"a control inside a note", "\x1b[|T120 C\rD\x0e\x1b[4;4fq", {}},
      {"a note ended by CAN", "\x1b[NC16\x18\x1b[4;4fq", {6}},
  };
  for (const auto &C : kCases) {
    SCOPED_TRACE(C.Name);
    CommSetLean(false);
    CommSetLean(true);
    Write("\x1b[2J\x1b[1;1f\x1b[0;37m\x1b[40m\x1b[3;3fabc");
    Flush(0);
    size_t From = 0;
    for (size_t Cut : C.Cuts) {
      Write(C.Rest.substr(From, Cut - From));
      From = Cut;
    }
    Write(C.Rest.substr(From));
    // The same screen again: the full stream's still.
    Write("\x1b[3;3fabc");
    CommFlushOutBuffer();
    const std::string Got = Tap.Take();
    Lean.Feed(Got);
    EXPECT_EQ(Visible(Got), Visible(C.Rest + "\x1b[3;3fabc"));
    EXPECT_EQ(VtShotDifference(VtShot(Full.Vt), VtShot(Lean.Vt)), "");
  }
}

// A sequence whose outcome may be anything on some terminal goes out as it came, the model
// forgets what it may have touched, and the lean wire goes on once the door draws again.
TEST_F(LeanLinkTest, ASequenceOfAnyOutcomeGoesOutAsItCame) {
  const struct {
    const char *Name;
    const char *Sequence;
  } kCases[] = {
      {"an intermediate", "\x1b[2 q"},
      {"a private marker not first", "\x1b[2?5h"},
      {"a number longer than the reader reads", "\x1b[00000000003C"},
  };
  const std::string Screen = "\x1b[0m\x1b[3;3fabc\x1b[9;9fdef";
  for (const auto &C : kCases) {
    SCOPED_TRACE(C.Name);
    CommSetLean(false);
    CommSetLean(true);
    Write("\x1b[2J\x1b[1;1f" + Screen);
    Flush(0);
    Write(std::string("\x1b[5;5fx") + C.Sequence);
    CommFlushOutBuffer();
    const std::string Got = Tap.Take();
    Lean.Feed(Got);
    EXPECT_EQ(Visible(Got.substr(Got.size() - std::strlen(C.Sequence))), Visible(C.Sequence));
    ExpectBackInStep(Screen);
  }
}

// Strings end where the one reader of the door's bytes ends them; after a title, a picture
// or a note the lean wire goes on, and a screen drawn again goes out no more.
TEST_F(LeanLinkTest, AfterAStringTheLeanWireGoesOn) {
  const struct {
    const char *Name;
    const char *String;
  } kCases[] = {
      {"a picture ended by ST", "\x1bPq#0~~\x1b\\"},
      {"a picture ended by CAN", "\x1bPq#0~~\x18"},
      {"a picture ended by SUB", "\x1bPq#0~~\x1a"},
      {"a title ended by BEL", "\x1b]2;Vantorama\x07"},
      {"a title ended by ST", "\x1b]2;Vantorama\x1b\\"},
      {"an application string", "\x1b_x\x1b\\"},
      {"a note in SyncTERM's form", "\x1b[|T120 C\x0e"},
  };
  const std::string Screen = "\x1b[3;3fabc\x1b[9;9fdef";
  for (const auto &C : kCases) {
    SCOPED_TRACE(C.Name);
    CommSetLean(false);
    CommSetLean(true);
    Write("\x1b[2J\x1b[1;1f\x1b[0;37m\x1b[40m" + Screen + "\x1b[1;1H" + C.String + Screen);
    Flush(0);
    ExpectBackInStep(Screen);
  }
}

// A caller whose link is behind: the door's screens wait in the model, not in the link,
// and once the link has room the newest goes out, whole.
TEST_F(LeanLinkTest, ASlowLinkGetsTheNewestScreen) {
  Tap.Finish();  // the caller stops reading
  Write("\x1b[2J\x1b[1;1f\x1b[0;37m\x1b[40m");
  EXPECT_FALSE(CommFlushPaced());
  const std::string Start = NetRecv(Net.Peer, 1 << 16, 300);
  Lean.Feed(Start);
  size_t Behind = 0;
  for (int Frame = 1; Frame <= 20; ++Frame) {
    Write("\x1b[5;5f\x1b[0;3" + std::to_string(Frame % 8) + "m\x1b[40mFrame " + std::to_string(Frame) + " ");
    if (CommFlushPaced()) ++Behind;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The first frames went; the rest waited for the caller, who has read nothing since.
  EXPECT_GT(Behind, 10u);
  const std::string Queued = NetRecv(Net.Peer, 1 << 16, 200);
  Lean.Feed(Queued);
  EXPECT_LT(Queued.size(), 150u) << Escaped(Queued);  // all 20 frames are far more
  // The caller has caught up: the newest screen, and nothing held any more.
  EXPECT_FALSE(CommFlushPaced());
  Lean.Feed(NetRecv(Net.Peer, 1 << 16, 200));
  EXPECT_EQ(VtShotDifference(VtShot(Full.Vt), VtShot(Lean.Vt)), "");
}

// Where the kernel cannot tell what waits (a stdio door behind the board's relay), the
// caller's terminal is asked after what went: one question at a time, none while nothing
// new went, none inside a picture that goes out as it comes; the caller's screen stays the
// full stream's.
TEST_F(LeanLinkTest, TheCallersTerminalIsAskedOneQuestionAtATime) {
  static int Asked;
  Asked = 0;
  CommOnReportAsked = [] { ++Asked; };
  CommSetReports(TCommReports::Answered);
  const std::string Ask = "\x1b[6n";
  std::string Got;
  auto Paced = [&] {
    CommFlushPaced();
    Got = Tap.Take();
    Lean.Feed(Got);
  };
  Write("\x1b[2J\x1b[1;1f\x1b[0;37m\x1b[40m\x1b[3;3fHello");
  Paced();
  EXPECT_TRUE(Got.ends_with(Ask)) << Escaped(Got);
  Write("\x1b[3;3fWorld");
  Paced();
  EXPECT_EQ(Got.find(Ask), std::string::npos) << "one is out";
  CommReportAnswered();
  Paced();
  EXPECT_TRUE(Got.ends_with(Ask)) << "after what went since: " << Escaped(Got);
  CommReportAnswered();
  Paced();
  EXPECT_EQ(Got, "") << "nothing new";
  Write("\x1bPq#1~");
  Paced();
  EXPECT_EQ(Got.find(Ask), std::string::npos) << Escaped(Got);
  Write("~-\x1b\\\x1b[4;3fBye");
  Paced();
  EXPECT_TRUE(Got.ends_with(Ask)) << Escaped(Got);
  EXPECT_EQ(Asked, 3);
  CommFlushOutBuffer();
  Lean.Feed(Tap.Take());
  EXPECT_EQ(VtShotDifference(VtShot(Full.Vt), VtShot(Lean.Vt)), "");
}

// --- The kit's own screens, run twice as a door runs them, on the full stream and on the
// lean wire, with the same keys from the caller; compared wherever the link sent.

struct TKitCaller {
  TWireCaller Screen;
  int Peer = -1;
  std::vector<TVtShot> Shots;
  std::vector<std::string> Local;  // the sysop's screen at the same points: characters and attributes
};
TKitCaller *gKit = nullptr;

std::string LocalScreen() {
  std::string Cells;
  for (int Y = 1; Y <= CONSOLE_ROWS; ++Y) {
    for (int X = 1; X <= CONSOLE_COLS; ++X) {
      const TConsoleCell C = ConsoleCell(X, Y);
      Cells += static_cast<char>(C.Ch);
      Cells += static_cast<char>(C.Attr);
    }
  }
  return Cells + static_cast<char>(WhereX()) + static_cast<char>(WhereY()) + static_cast<char>(TextAttr);
}

void OnFlushed() {
  gKit->Screen.Feed(TakeCaller(gKit->Peer));
  gKit->Shots.push_back(VtShot(gKit->Screen.Vt));
  gKit->Local.push_back(LocalScreen());
}

using TScenario = std::function<void(int APeer)>;

class LeanKitTest : public DoorTest {
 protected:
  std::vector<TVtShot> Run(bool ALean, const TScenario &AScenario, size_t &ABytes, std::vector<std::string> &ALocal) {
    ResetModules();
    TNetPair Pair;
    EXPECT_TRUE(NetSocketPair(Pair));
    std::vector<std::string> Args{"-N1", "-S{fd}"};
    if (ALean) Args.push_back("-E");
    Startup(Args, Pair.Door);
    TKitCaller Kit;
    Kit.Peer = gLaterFd = Pair.Peer;
    gKit = &Kit;
    CommOnFlushed = OnFlushed;
    AScenario(Pair.Peer);
    DoorClose(false);
    Pair.Door = -1;
    CommOnFlushed = nullptr;
    ResetModules();
    ABytes = Kit.Screen.Bytes;
    ALocal = std::move(Kit.Local);
    return Kit.Shots;
  }

  void ExpectSameScreens(const TScenario &AScenario) {
    size_t FullBytes = 0, LeanBytes = 0;
    std::vector<std::string> FullLocal, LeanLocal;
    const std::vector<TVtShot> Full = Run(false, AScenario, FullBytes, FullLocal);
    const std::vector<TVtShot> Lean = Run(true, AScenario, LeanBytes, LeanLocal);
    ASSERT_EQ(Lean.size(), Full.size()) << "points where the link sent";
    ASSERT_GT(Full.size(), 1u);
    for (size_t I = 0; I < Full.size(); ++I) {
      ASSERT_EQ(VtShotDifference(Full[I], Lean[I]), "") << "where the link sent for the " << I + 1 << ". time";
      ASSERT_TRUE(FullLocal[I] == LeanLocal[I]) << "the sysop's screen where the link sent for the " << I + 1 << ". time";
    }
    EXPECT_LE(LeanBytes, FullBytes);
  }
};

TEST_F(LeanKitTest, LineInputEditing) {
  ExpectSameScreens([](int APeer) {
    DoorTextAttr(0x07);
    DoorClrScr();
    DoorGotoXY(3, 5);
    DoorWrite("|0EName|07: ");
    // Typing, erasing, scrolling past the visible part, Ctrl-Y, DEL as backspace.
    NetSend(APeer, "Jo\bhn Q. Smithson-Worthington\bn\x19" "Alx\x7f" "ice\r");
    EXPECT_EQ(DoorInput("Someone", DOOR_INPUT_CHARS_ALL, 0, 12, 30, 0x1F), "Alice");
    DoorGotoXY(3, 7);
    DoorWrite("Password: ");
    NetSend(APeer, "secret\b\bet\r");
    EXPECT_EQ(DoorInput("", DOOR_INPUT_CHARS_ALL, '*', 10, 20, 0x4F), "secret");
    DoorGotoXY(66, 9);
    NetSend(APeer, "abc\x1b");  // ESC alone: the default back
    EXPECT_EQ(DoorInput("keep me", DOOR_INPUT_CHARS_ALPHA, 0, 14, 14, 0x2E), "keep me");
  });
}

TEST_F(LeanKitTest, TheLightbar) {
  ExpectSameScreens([](int APeer) {
    DoorTextAttr(0x1E);
    DoorClrScr();
    DoorGotoXY(10, 4);
    DoorLiteBarOptions = {"Read mail", "Post a message", "Files", "Games", "Who is online", "Settings", "Log off"};
    NetSend(APeer, "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[A\x1b[B\x1b[B\x1b[B\r");
    EXPECT_TRUE(DoorLiteBar(3));
    DoorTextAttr(0x70);
    DoorGotoXY(50, 20);
    NetSend(APeer, "\x1b[A\x1b[A\x1b");
    EXPECT_FALSE(DoorLiteBar(0));
  });
}

TEST_F(LeanKitTest, TheMorePromptAndTheSpinner) {
  ExpectSameScreens([](int APeer) {
    DoorSession.TolvarWrite = true;
    DoorClrScr();
    NetSend(APeer, "  ");
    DoorWrite("`2Page one of the bulletin`k`%Page two`\\`@Wait `|`k`cCleared`r4`y on red`x");
    DoorWriteLn();
  });
}

TEST_F(LeanKitTest, ClearScreensSavedCursorsAndScrolling) {
  ExpectSameScreens([](int APeer) {
    DoorTextAttr(0x4E);
    DoorClrScr();
    DoorWriteLn("On red");
    DoorTextBackground(1);
    DoorClrScr();
    DoorWrite("On blue");
    DoorCursorSave();
    DoorGotoXY(40, 10);
    DoorWrite("there");
    DoorCursorRestore();
    DoorWrite(" and back");
    DoorGotoXY(1, 12);
    DoorWriteCentered("|0FCentred |0Ein |0Bcolours");
    NetSend(APeer, "x");
    DoorReadKey();
    // Lines that scroll the caller's screen up.
    for (int I = 0; I < 30; ++I) DoorWriteLn("|0" + std::string(1, "123456789ABCDEF"[I % 15]) + "Line " + std::to_string(I));
    NetSend(APeer, "x");
    DoorReadKey();
    DoorTextAttr(0x07);
    DoorClrScr();
    DoorWrite("Done");
  });
}

// A colour routine that would change nothing on either screen writes nothing on the lean
// wire; one after anything else that may have changed the colours writes them.
TEST_F(LeanKitTest, ColoursRestatedOrChangedBehindTheColourRoutines) {
  ExpectSameScreens([](int APeer) {
    // Yellow on blue, set whole (SGR 0 first), so the colours are known from here.
    auto Known = [] {
      DoorTextColour(6);
      DoorTextBackground(1);
      DoorTextColour(14);
    };
    auto Again = [](const char *AText) {
      DoorTextBackground(1);
      DoorTextColour(14);
      DoorWrite(AText);
    };
    Known();
    DoorClrScr();
    for (int I = 0; I < 3; ++I) {
      DoorGotoXY(static_cast<uint8_t>(1 + I * 5), 2);
      Again("same");
    }
    DoorGotoXY(1, 4);
    Known();
    DoorWrite("\x1b[0m");  // a bare reset: the terminal's own colours
    Again("after a reset ");
    Known();
    DoorWrite("\x1b[0m");
    DoorWrite("plain ");
    Again("after a reset and text ");
    Known();
    CommWrite("\x1b[42m");  // to the caller alone, then text
    DoorWrite("plain ");
    Again("after a raw write and text ");
    DoorTextColour(6);
    DoorTextBackground(1);
    DoorWrite("\x1b[4m");  // underline, which the sysop's screen does not show
    DoorTextColour(6);
    DoorWrite("not underlined ");
    Known();
    DoorWrite("|04");  // a pipe code
    Again("after a pipe code ");
    Known();
    CommWrite("\x1b[42m");  // past the door's output, to the caller alone
    Again("after a raw write ");
    Known();
    TextAttr = 0x70;  // on the sysop's screen alone
    Again("after the sysop's colours ");
    DoorTextAttr(0x13);
    DoorTextColour(3);  // SGR 0, then the tracked attribute's background: black
    DoorWrite("cyan on black ");
    NetSend(APeer, "x");
    DoorReadKey();
    Known();
    DoorWrite("\x1b[5m");
    DoorTextColour(6);
    DoorWrite("cyan, blink off\r\n");
  });
}

// The ends that come from the kit itself end the program: each runs in a child, the caller's
// screen read once the child has gone.
std::string EndedSession(bool ALean, void (*AEnd)()) {
  TNetPair Pair;
  if (!NetSocketPair(Pair)) return "";
  const pid_t Child = fork();
  if (Child == 0) {
    NetClose(Pair.Peer);
    ResetModules();
    std::vector<std::string> Args{"-N1", "-S{fd}"};
    if (ALean) Args.push_back("-E");
    Startup(Args, Pair.Door);
    DoorTextAttr(0x1F);
    DoorGotoXY(20, 10);
    DoorWrite("The show was here");
    DoorKeyPressed();
    AEnd();
    _exit(99);
  }
  NetClose(Pair.Door);
  std::string Wire = NetRecv(Pair.Peer, 1 << 20, 10000);
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  return Wire;
}

TEST_F(LeanKitTest, TimeUpIdleAndHangUpEnds) {
  const struct {
    const char *Name;
    void (*End)();
    const char *Says;
  } kEnds[] = {
      {"time up", [] { DoorDropInfo.MaxSeconds = 5; AdvanceSeconds(10); DoorKeyPressed(); }, "Your Time Has Expired."},
      {"idle", [] { DoorSession.MaxIdle = 5; AdvanceSeconds(10); DoorKeyPressed(); }, "Idle Time Limit Exceeded."},
      // The board's SIGHUP, as the console hands it on.
      {"hang-up", [] { ConsoleOnSignal(SIGHUP); }, "The show was here"},
  };
  for (const auto &E : kEnds) {
    SCOPED_TRACE(E.Name);
    TWireCaller Full, Lean;
    const std::string FullWire = EndedSession(false, E.End), LeanWire = EndedSession(true, E.End);
    Full.Feed(FullWire);
    Lean.Feed(LeanWire);
    EXPECT_NE(FullWire.find(E.Says), std::string::npos);
    EXPECT_EQ(VtShotDifference(VtShot(Full.Vt), VtShot(Lean.Vt)), "") << Escaped(LeanWire);
  }
}

}  // namespace
