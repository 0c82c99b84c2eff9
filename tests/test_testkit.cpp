// The test kit itself: doors that misbehave must fail the test that runs them, each within
// a bound, and leave nothing behind; several doors with their callers run in one program,
// on one board, and meet. The doors are one program (support/testkit_doors.cpp) started
// under their names.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doorkit/door.h"
#include "doorkit/testkit.h"
#include "net.h"

namespace {

// The doors, by the name the program is started under.
const char *const kDoors[] = {"quiet", "shutread", "nonblocking", "hangup", "flood",
                             "stubborn", "orphan", "descriptors", "kit", "meet"};

// The doors' program under each door's name, in a folder of the test's own.
class TestKitTest : public ::testing::Test {
 protected:
  TTempDir Bin;
  void SetUp() override {
    for (const char *name : kDoors) ASSERT_EQ(symlink(TESTKIT_DOORS, (Bin.Path + "/" + name).c_str()), 0);
  }
  // The misbehaving doors take the caller's socket from -S; the doors on the kit take a
  // drop file, which tells them the caller's name and time.
  TDoorTestOptions Door(const std::string &AName) {
    TDoorTestOptions o;
    o.Program = Bin.Path + "/" + AName;
    o.Way = AName == "kit" || AName == "meet" ? twDropFile : twCommandLine;
    o.Caller.RealName = "Test Caller";
    o.Caller.Alias = "Tester";
    return o;
  }
};

bool ProcessGone(pid_t APid) {
  for (int i = 0; i < 200; i++) {
    std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
    std::string pid, name, state;
    if (!(stat >> pid >> name >> state) || state == "Z") return true;
    usleep(10000);
  }
  return false;
}

struct TBadDoorCase {
  const char *Door;
  const char *Fault;
  std::function<bool(TDoorTestRun &)> Passes;  // what a test of the door would check
};

TEST_F(TestKitTest, MisbehavingDoorsFailWithinABound) {
  const TBadDoorCase kCases[] = {
      {"quiet", "never reads what the caller types",
       [](TDoorTestRun &R) { return DoorTestType(R, std::string(8 << 20, 'x'), 1000); }},
      {"quiet", "never ends", [](TDoorTestRun &R) { return DoorTestWait(R, 500); }},
      {"stubborn", "ignores the hang-up and never ends", [](TDoorTestRun &R) { return DoorTestWait(R, 500); }},
      {"shutread", "shuts the caller's side for reading",
       [](TDoorTestRun &R) { return DoorTestWait(R, 5000) && DoorTestCallerConnected(R); }},
      {"nonblocking", "leaves the board's socket non-blocking",
       [](TDoorTestRun &R) { return DoorTestWait(R, 5000) && DoorTestCallerConnected(R); }},
      {"hangup", "hangs the caller up",
       [](TDoorTestRun &R) { return DoorTestWait(R, 5000) && DoorTestCallerConnected(R); }},
      {"flood", "floods the caller with what they never see",
       [](TDoorTestRun &R) { return DoorTestShows(R, 1, 1, "Welcome", 500); }},
  };
  for (const TBadDoorCase &c : kCases) {
    SCOPED_TRACE(std::string(c.Door) + ": " + c.Fault);
    TDoorTestRun run;
    ASSERT_TRUE(DoorTestStart(run, Door(c.Door)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Passes(run));
    DoorTestStop(run);
    // A bound against hanging, far above the calls' own time-outs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(run.Pid, -1);
  }
}

TEST_F(TestKitTest, BadArgumentsFailTheCallNotTheProgram) {
  TDoorTestRun run;
  TDoorTestOptions missing = Door("quiet");
  missing.Program = Bin.Path + "/no-such-door";
  EXPECT_FALSE(DoorTestStart(run, missing));
  EXPECT_EQ(run.Pid, -1);
  EXPECT_EQ(run.NodeFolder, "");
  missing.Program = Bin.Path;  // a folder
  EXPECT_FALSE(DoorTestStart(run, missing));

  ASSERT_TRUE(DoorTestStart(run, Door("kit")));
  ASSERT_TRUE(DoorTestShows(run, 1, 1, "ready"));
  for (int col : {0, 82, -5}) EXPECT_FALSE(DoorTestShows(run, 1, col, "r", 100)) << "column " << col;
  EXPECT_FALSE(DoorTestShows(run, 26, 1, "r", 100));
  EXPECT_FALSE(DoorTestShows(run, 1, 80, "ab", 100)) << "runs off the row";
  EXPECT_FALSE(DoorTestSysopShows(run, 0, 1, "r", 100));
  EXPECT_EQ(DoorTestCell(run, 81, 1).Ch, ' ');
  EXPECT_EQ(DoorTestRow(run, 0), std::string(80, ' '));
}

TEST_F(TestKitTest, ADoorGetsOnlyWhatTheBoardHandsOver) {
  // Left open across exec on purpose, as a careless test program would.
  const int leak = open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  TDoorTestRun run;
  ASSERT_TRUE(DoorTestStart(run, Door("descriptors")));
  EXPECT_TRUE(DoorTestSaw(run, "fds 0 1 2 " + std::to_string(run.BoardFd) + "\r\n")) << run.Received;
  close(leak);
}

TEST_F(TestKitTest, NothingOfARunIsLeftBehind) {
  TDoorTestRun run;
  ASSERT_TRUE(DoorTestStart(run, Door("orphan")));
  ASSERT_TRUE(DoorTestSaw(run, "\r\n"));
  const pid_t child = std::atoi(run.Received.substr(run.Received.find(' ') + 1).c_str());
  ASSERT_GT(child, 0) << run.Received;
  ASSERT_TRUE(DoorTestWait(run));
  DoorTestStop(run);
  EXPECT_TRUE(ProcessGone(child)) << "the door's child, which ignores the hang-up";

  // A door on the kit, killed: its runtime folder is the run's own, and goes with its socket.
  ASSERT_TRUE(DoorTestStart(run, Door("kit")));
  ASSERT_TRUE(DoorTestShows(run, 1, 1, "ready on node 1"));
  ASSERT_TRUE(DoorTestSysopShows(run, 1, 1, "ready on node 1"));
  const std::string node = run.RuntimeFolder + "/doorkit/node1.sock";
  struct stat st {};
  ASSERT_EQ(stat(node.c_str(), &st), 0) << node;
  const char *real = std::getenv("XDG_RUNTIME_DIR");
  if (real) {
    EXPECT_NE(run.RuntimeFolder, real);
  }
  const std::string folder = run.NodeFolder.substr(0, run.NodeFolder.rfind('/'));
  DoorTestStop(run);
  EXPECT_NE(stat(node.c_str(), &st), 0);
  EXPECT_NE(stat(folder.c_str(), &st), 0) << "the run's board goes with it";
}

// Two runs of their own at once, both on node 1, as parallel test programs have them.
TEST_F(TestKitTest, RunsOfTheirOwnDoNotCollide) {
  TDoorTestRun a, b;
  TDoorTestOptions o = Door("kit");
  ASSERT_TRUE(DoorTestStart(a, o));
  o.Caller.RealName = "Other Caller";
  ASSERT_TRUE(DoorTestStart(b, o));
  EXPECT_EQ(a.Node, 1);
  EXPECT_EQ(b.Node, 1);
  EXPECT_TRUE(DoorTestSysopShows(a, 25, 3, "Test Caller"));
  EXPECT_TRUE(DoorTestSysopShows(b, 25, 3, "Other Caller"));
}

TEST_F(TestKitTest, TwoNodesMeetOnOneBoard) {
  TDoorTestBoard board;
  TDoorTestRun one, two;
  TDoorTestOptions o = Door("meet");
  o.Board = &board;
  ASSERT_TRUE(DoorTestStart(one, o));
  o.Caller.Alias = "Second";
  ASSERT_TRUE(DoorTestStart(two, o));
  EXPECT_EQ(one.Node, 1);
  EXPECT_EQ(two.Node, 2);
  ASSERT_TRUE(DoorTestShows(one, 1, 1, "node 1 is in"));
  ASSERT_TRUE(DoorTestShows(two, 1, 1, "node 2 is in"));

  ASSERT_TRUE(DoorTestType(one, "2"));
  EXPECT_TRUE(DoorTestShows(two, 2, 1, "hello from node 1"));
  ASSERT_TRUE(DoorTestType(two, "1"));
  EXPECT_TRUE(DoorTestShows(one, 2, 1, "hello from node 2"));
  // Each screen is its own.
  EXPECT_EQ(DoorTestRow(one, 1).substr(0, 12), "node 1 is in");
  EXPECT_EQ(DoorTestRow(two, 1).substr(0, 12), "node 2 is in");

  for (TDoorTestRun *r : {&one, &two}) {
    ASSERT_TRUE(DoorTestType(*r, "q"));
    ASSERT_TRUE(DoorTestWait(*r));
    EXPECT_EQ(DoorTestExitCode(*r), 0);
    EXPECT_TRUE(DoorTestCallerConnected(*r));
  }
}

TEST_F(TestKitTest, TheSysopsKeysAreTakenAndTheBarShowsThem) {
  TDoorTestRun run;
  TDoorTestOptions o = Door("kit");
  o.Caller.MaxSeconds = 600;
  ASSERT_TRUE(DoorTestStart(run, o));
  ASSERT_TRUE(DoorTestSysopShows(run, 25, 65, "Left: 00:0"));
  EXPECT_EQ(DoorTestSysopCell(run, 3, 25).Attr, 0x1F);
  ASSERT_TRUE(DoorTestTypeSysop(run, "\x1bg"));  // Alt+G: five minutes more
  EXPECT_TRUE(DoorTestTaken(run));
  EXPECT_TRUE(DoorTestSysopShows(run, 25, 65, "Left: 00:1")) << DoorTestSysopRow(run, 25);
  EXPECT_EQ(DoorTestRow(run, 25).substr(0, 10), std::string(10, ' ')) << "the bar is the sysop's alone";
}

}  // namespace
