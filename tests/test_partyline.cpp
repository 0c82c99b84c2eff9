// The party line end to end: several callers on loopback TCP, each on a node of its own
// running the built door, talking while others type, leaving mid-line, killed outright.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "e2e/node.h"

namespace {

using e2e::TNodeOptions;
using e2e::TNodeRun;

constexpr int WAIT_MS = 15000;

struct PartyLine : ::testing::Test {
  TTempDir Data;     // the door's start folder: the wall's database lies there
  TTempDir Runtime;  // the board user's runtime folder: the nodes find each other there
  std::vector<std::unique_ptr<TNodeRun>> Nodes;

  void SetUp() override { chmod(Runtime.Path.c_str(), 0700); }

  // A caller named AAlias on node ANode, from a DOOR32.SYS with the socket on line 2.
  TNodeRun &Join(int ANode, const std::string &AAlias, std::vector<std::string> AExtra = {}) {
    TNodeOptions O;
    O.Program = PARTYLINE_BIN;
    O.Folder = Data.Path;
    O.Env = {"XDG_RUNTIME_DIR=" + Runtime.Path};
    O.DropFile = Data.File("DOOR32." + std::to_string(ANode));
    O.DropText = "2\n{fd}\n38400\nTest BBS\n1\n" + AAlias + " Real\n" + AAlias + "\n100\n60\n1\n" +
                 std::to_string(ANode) + "\n";
    O.DropFile = Data.Path + "/node" + std::to_string(ANode);
    mkdir(O.DropFile.c_str(), 0700);
    O.DropFile += "/DOOR32.SYS";
    O.Args = {"-D" + O.DropFile};
    O.Args.insert(O.Args.end(), AExtra.begin(), AExtra.end());
    Nodes.push_back(std::make_unique<TNodeRun>());
    TNodeRun &N = *Nodes.back();
    EXPECT_TRUE(N.Start(O));
    EXPECT_TRUE(Until(N, [&] { return Shows(N, "/? for the commands"); })) << AAlias << " never got in";
    return N;
  }

  // Pumps every node (so none stalls on a full socket) until APred holds.
  bool Until(TNodeRun &ANode, const std::function<bool()> &APred, int AMs = WAIT_MS) {
    return ANode.PumpUntil([&] {
      for (auto &N : Nodes) N->Pump();
      return APred();
    }, AMs);
  }

  static int RowOf(const TNodeRun &ANode, const std::string &AText) {
    for (int Y = 1; Y <= 25; ++Y)
      if (ANode.CallerSees(Y, AText)) return Y;
    return 0;
  }
  static bool Shows(const TNodeRun &ANode, const std::string &AText) { return RowOf(ANode, AText) > 0; }
  bool Ever(const TNodeRun &ANode, const std::string &AText) { return ANode.Caller.Raw.find(AText) != std::string::npos; }
};

TEST_F(PartyLine, ThreeCallersTalkWhileTypingAndOneDropsMidLine) {
  TNodeRun &Ann = Join(1, "Ann");
  TNodeRun &Bob = Join(2, "Bob", {"-E"});  // a slow caller on the lean wire
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "*** Bob comes in on node 2"); }));
  TNodeRun &Cid = Join(3, "Cid", {"-U"});  // a UTF-8 caller
  ASSERT_TRUE(Until(Bob, [&] { return Shows(Bob, "*** Cid comes in on node 3"); }));
  EXPECT_TRUE(Shows(Cid, "node 1  Ann")) << "who is in, on entry";

  // Ann is halfway through a line when Bob's arrives: hers is drawn again below it.
  Ann.Type("how are");
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "> how are"); }));
  Bob.Type("hello all\r");
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "<Bob> hello all"); }));
  ASSERT_TRUE(Until(Ann, [&] { return RowOf(Ann, "> how are") == RowOf(Ann, "<Bob> hello all") + 1; }));
  EXPECT_EQ(VtCursorX(Ann.Caller.Vt), 10) << "the cursor back at the end of what Ann typed";
  EXPECT_TRUE(Until(Ann, [&] { return Ann.SysopRow("<Bob> hello all") > 0; })) << "the sysop sees it too";
  Ann.Type(" you\r");
  ASSERT_TRUE(Until(Cid, [&] { return Shows(Cid, "<Ann> how are you"); }));
  EXPECT_TRUE(Until(Bob, [&] { return Shows(Bob, "<Ann> how are you"); }));

  // A UTF-8 caller's letters reach a CP437 caller as CP437.
  Cid.Type("Se\xC3\xB1or\r");
  // (The emulator shows CP437's upper half as 7-bit: the bytes tell.)
  EXPECT_TRUE(Until(Bob, [&] { return Ever(Bob, "Se\xA4or"); }));

  // A line to one node reaches only that one.
  Cid.Type("/msg 2 psst\r");
  ASSERT_TRUE(Until(Bob, [&] { return Shows(Bob, "(Cid on node 3, to you) psst"); }));
  EXPECT_TRUE(Until(Cid, [&] { return Shows(Cid, "(to node 2) psst"); }));
  EXPECT_FALSE(Ever(Ann, "psst"));

  // Cid hangs up halfway through a line: the others hear Cid go, never the half line.
  Cid.Type("I am lea");
  ASSERT_TRUE(Until(Cid, [&] { return Shows(Cid, "> I am lea"); }));
  Cid.Drop(false);
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "*** Cid has left node 3"); }));
  EXPECT_TRUE(Until(Bob, [&] { return Shows(Bob, "*** Cid has left node 3"); }));
  EXPECT_TRUE(Cid.PumpUntil([&] { return !Cid.Running(); }, WAIT_MS)) << "Cid's door ends";
  EXPECT_FALSE(Ever(Ann, "I am lea"));

  Bob.Type("/msg 3 still there?\r");
  EXPECT_TRUE(Until(Bob, [&] { return Shows(Bob, "Nobody is on node 3."); }));
  Ann.Type("/who\r");
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "node 2  Bob"); }));
  EXPECT_FALSE(Ever(Ann, "node 3  Cid"));
}

TEST_F(PartyLine, KilledDoorLeavesNoGhostAndTheWallOutlastsEveryone) {
  TNodeRun &Ann = Join(1, "Ann");
  TNodeRun &Bob = Join(2, "Bob");
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "*** Bob comes in on node 2"); }));
  Ann.Type("/wall first to the wall\r");
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "Your line is on the wall."); }));

  // SIGKILL: no farewell, no tidying up.
  kill(Bob.Pid, SIGKILL);
  ASSERT_TRUE(Bob.PumpUntil([&] { return !Bob.Running(); }, WAIT_MS));
  Ann.Type("/who\r");
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "Who is in:"); }));
  ASSERT_TRUE(Until(Ann, [&] { return Shows(Ann, "(you)"); }));
  EXPECT_FALSE(Shows(Ann, "Bob  ")) << "a killed door is not listed";
  Ann.Type("/msg 2 hello?\r");
  EXPECT_TRUE(Until(Ann, [&] { return Shows(Ann, "Nobody is on node 2."); }));

  // The next caller on that node takes it over; everyone leaves; the wall stays.
  TNodeRun &Dee = Join(2, "Dee");
  EXPECT_TRUE(Until(Ann, [&] { return Shows(Ann, "*** Dee comes in on node 2"); }));
  Ann.Type("/quit\r");
  Dee.Type("/quit\r");
  EXPECT_TRUE(Ann.PumpUntil([&] { return !Ann.Running(); }, WAIT_MS));
  EXPECT_TRUE(Dee.PumpUntil([&] { return !Dee.Running(); }, WAIT_MS));
  TNodeRun &Eve = Join(3, "Eve");
  EXPECT_TRUE(Shows(Eve, "Ann: first to the wall"));
}

}  // namespace
