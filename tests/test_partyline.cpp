// The party line end to end, on one test board: several callers on loopback TCP, each on a
// node of its own running the built door, talking while others type, leaving mid-line,
// killed outright.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "doorkit/testkit.h"

namespace {

struct PartyLine : ::testing::Test {
  TDoorTestBoard Board;  // one runtime folder and one start folder (the wall's) for all nodes
  std::vector<std::unique_ptr<TDoorTestRun>> Runs;

  TDoorTestRun &Join(int32_t ANode, const std::string &AAlias, std::vector<std::string> AArgs = {}) {
    TDoorTestOptions O;
    O.Program = PARTYLINE_BIN;
    O.Board = &Board;
    O.Tcp = true;
    O.Args = std::move(AArgs);
    O.Caller.Alias = AAlias;
    O.Caller.RealName = AAlias + " Real";
    O.Caller.Node = ANode;
    O.Caller.MaxSeconds = 3600;
    Runs.push_back(std::make_unique<TDoorTestRun>());
    TDoorTestRun &R = *Runs.back();
    EXPECT_TRUE(DoorTestStart(R, O));
    EXPECT_TRUE(Until(R, "/? for the commands")) << AAlias << " never got in";
    return R;
  }

  static int RowOf(TDoorTestRun &ARun, const std::string &AText) {
    for (int Y = 1; Y <= 25; ++Y)
      if (DoorTestRow(ARun, Y).find(AText) != std::string::npos) return Y;
    return 0;
  }
  static bool Until(TDoorTestRun &ARun, const std::string &AText) {
    return DoorTestUntil(ARun, [&] { return RowOf(ARun, AText) > 0; });
  }
  static bool Ever(const TDoorTestRun &ARun, const std::string &AText) {
    return ARun.Received.find(AText) != std::string::npos;
  }
};

TEST_F(PartyLine, ThreeCallersTalkWhileTypingAndOneDropsMidLine) {
  TDoorTestRun &Ann = Join(1, "Ann");
  TDoorTestRun &Bob = Join(2, "Bob", {"-E"});  // a slow caller on the lean wire
  ASSERT_TRUE(Until(Ann, "*** Bob comes in on node 2"));
  TDoorTestRun &Cid = Join(3, "Cid", {"-U"});  // a UTF-8 caller
  ASSERT_TRUE(Until(Bob, "*** Cid comes in on node 3"));
  EXPECT_TRUE(Until(Cid, "node 1  Ann")) << "who is in, on entry";

  // Ann is halfway through a line when Bob's arrives: hers is drawn again below it, the
  // cursor where she left it.
  ASSERT_TRUE(DoorTestType(Ann, "how are"));
  ASSERT_TRUE(Until(Ann, "> how are"));
  ASSERT_TRUE(DoorTestType(Bob, "hello all\r"));
  ASSERT_TRUE(Until(Ann, "<Bob> hello all"));
  ASSERT_TRUE(DoorTestUntil(Ann, [&] { return RowOf(Ann, "> how are") == RowOf(Ann, "<Bob> hello all") + 1; }));
  // The redraw may still be on its way once its rows are there.
  EXPECT_TRUE(DoorTestUntil(Ann, [&] { return DoorTestCursorX(Ann) == 10 && DoorTestCursorY(Ann) == RowOf(Ann, "> how are"); }))
      << "the cursor at " << DoorTestCursorX(Ann) << ", " << DoorTestCursorY(Ann);
  EXPECT_TRUE(DoorTestUntil(Ann, [&] {
    for (int Y = 1; Y <= 24; ++Y)
      if (DoorTestSysopRow(Ann, Y).find("<Bob> hello all") != std::string::npos) return true;
    return false;
  })) << "the sysop sees it too";
  ASSERT_TRUE(DoorTestType(Ann, " you\r"));
  ASSERT_TRUE(Until(Cid, "<Ann> how are you"));
  EXPECT_TRUE(Until(Bob, "<Ann> how are you"));

  // A UTF-8 caller's letters reach a CP437 caller as CP437.
  ASSERT_TRUE(DoorTestType(Cid, "Se\xC3\xB1or\r"));
  EXPECT_TRUE(Until(Bob, "<Cid> Se\xA4or"));

  // A line to one node reaches only that one.
  ASSERT_TRUE(DoorTestType(Cid, "/msg 2 psst\r"));
  ASSERT_TRUE(Until(Bob, "(Cid on node 3, to you) psst"));
  EXPECT_TRUE(Until(Cid, "(to node 2) psst"));
  EXPECT_FALSE(Ever(Ann, "psst"));

  // Cid hangs up halfway through a line: the others hear Cid go, never the half line.
  ASSERT_TRUE(DoorTestType(Cid, "I am lea"));
  ASSERT_TRUE(Until(Cid, "> I am lea"));
  shutdown(Cid.CallerFd, SHUT_RDWR);
  ASSERT_TRUE(Until(Ann, "*** Cid has left node 3"));
  EXPECT_TRUE(Until(Bob, "*** Cid has left node 3"));
  EXPECT_TRUE(DoorTestWait(Cid)) << "Cid's door ends";
  EXPECT_FALSE(Ever(Ann, "I am lea"));

  ASSERT_TRUE(DoorTestType(Bob, "/msg 3 still there?\r"));
  EXPECT_TRUE(Until(Bob, "Nobody is on node 3."));
  ASSERT_TRUE(DoorTestType(Ann, "/who\r"));
  ASSERT_TRUE(Until(Ann, "node 2  Bob"));
  EXPECT_FALSE(Ever(Ann, "node 3  Cid"));
}

TEST_F(PartyLine, KilledDoorLeavesNoGhostAndTheWallOutlastsEveryone) {
  TDoorTestRun &Ann = Join(1, "Ann");
  TDoorTestRun &Bob = Join(2, "Bob");
  ASSERT_TRUE(Until(Ann, "*** Bob comes in on node 2"));
  ASSERT_TRUE(DoorTestType(Ann, "/wall first to the wall\r"));
  ASSERT_TRUE(Until(Ann, "Your line is on the wall."));

  // SIGKILL: no farewell, no tidying up.
  kill(Bob.Pid, SIGKILL);
  ASSERT_TRUE(DoorTestWait(Bob));
  ASSERT_TRUE(DoorTestType(Ann, "/who\r"));
  ASSERT_TRUE(Until(Ann, "(you)"));
  EXPECT_EQ(RowOf(Ann, "Bob  "), 0) << "a killed door is not listed";
  ASSERT_TRUE(DoorTestType(Ann, "/msg 2 hello?\r"));
  EXPECT_TRUE(Until(Ann, "Nobody is on node 2."));

  // The next caller on that node takes it over (the board clears its node folder, not the
  // party line's); everyone leaves; the wall stays.
  DoorTestStop(Bob);
  TDoorTestRun &Dee = Join(2, "Dee");
  EXPECT_TRUE(Until(Ann, "*** Dee comes in on node 2"));
  for (TDoorTestRun *R : {&Ann, &Dee}) {
    ASSERT_TRUE(DoorTestType(*R, "/quit\r"));
    ASSERT_TRUE(DoorTestWait(*R));
    EXPECT_EQ(DoorTestExitCode(*R), 0);
    EXPECT_TRUE(DoorTestCallerConnected(*R));
  }
  TDoorTestRun &Eve = Join(3, "Eve");
  EXPECT_TRUE(Until(Eve, "Ann: first to the wall"));
}

}  // namespace
