// The multi-node library with real nodes: this test program is one door (node 1, a link
// session on a socketpair), forked children are the others. Their sockets, folders and the
// shared database are real files in a runtime folder of the test's own.
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>

#include "doorkit/multinode.h"
#include "multinode_internal.h"
#include "test_door_fixture.h"

namespace {

using namespace doortest;

constexpr const char *DOOR = "mntest";

std::vector<TMultiMessage> gGot;
void Keep(const TMultiMessage &AMessage) { gGot.push_back(AMessage); }

class MultiNodeTest : public DoorTest {
 protected:
  TTempDir Runtime;
  TTempDir Data;
  std::vector<pid_t> Children;

  void SetUp() override {
    DoorTest::SetUp();
    chmod(Runtime.Path.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", Runtime.Path.c_str(), 1);
    gGot.clear();
    MultiOnMessage = Keep;
  }
  void TearDown() override {
    for (pid_t P : Children) {
      kill(P, SIGKILL);
      waitpid(P, nullptr, 0);
    }
    for (int Fd : GoFds) close(Fd);
    MultiClose();
    MultiDataClose();
    MultiOnMessage = MultiShowMessage;
    unsetenv("XDG_RUNTIME_DIR");
    DoorTest::TearDown();
  }

  // This program as node 1.
  void OpenHere() {
    StartLink();
    DoorDropInfo.Alias = "Ann";
    ASSERT_TRUE(MultiOpen(DOOR));
  }

  // Another node in a child process: joins as ANode, runs AWork, tells the parent; runs
  // ALater once the parent says Go; then stays in until killed.
  struct TChild {
    pid_t Pid = -1;
    int Go = -1;
  };
  TChild Node(int32_t ANode, const std::string &AAlias, const std::function<void()> &AWork,
              const std::function<void()> &ALater = [] {}) {
    int Ready[2], Go[2];
    EXPECT_EQ(pipe(Ready), 0);
    EXPECT_EQ(pipe(Go), 0);
    const pid_t P = fork();
    if (P == 0) {
      close(Ready[0]);
      close(Go[1]);
      DoorDropInfo.Node = ANode;
      DoorDropInfo.Alias = AAlias;
      if (!MultiOpen(DOOR)) _exit(3);
      AWork();
      char C;
      if (write(Ready[1], "r", 1) != 1 || read(Go[0], &C, 1) != 1) _exit(4);
      ALater();
      for (;;) pause();
    }
    close(Ready[1]);
    close(Go[0]);
    char C;
    EXPECT_EQ(read(Ready[0], &C, 1), 1) << "node " << ANode << " never came in";
    close(Ready[0]);
    Children.push_back(P);
    GoFds.push_back(Go[1]);
    return TChild{P, Go[1]};
  }
  std::vector<int> GoFds;
  static void Go(const TChild &AChild) { ASSERT_EQ(write(AChild.Go, "g", 1), 1); }

  // Runs AWork in AHowMany children at once; true when every one ended with 0.
  bool AllAtOnce(int AHowMany, const std::function<bool(int)> &AWork) {
    std::vector<pid_t> Pids;
    for (int I = 0; I < AHowMany; ++I) {
      const pid_t P = fork();
      if (P == 0) _exit(AWork(I) ? 0 : 1);
      Pids.push_back(P);
    }
    bool Ok = true;
    for (pid_t P : Pids) {
      int Status = 0;
      waitpid(P, &Status, 0);
      Ok = Ok && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    }
    return Ok;
  }

  static void KillNode(pid_t APid) {
    kill(APid, SIGKILL);
    waitpid(APid, nullptr, 0);
  }
};

TEST_F(MultiNodeTest, WhoIsInAndALineThatWakesTheWait) {
  const TChild Bob = Node(2, "Bob", [] {
    MultiSetStatus("in the arena");
    MultiSend(1, "hello \x1b[2Jthere");  // control characters never reach the other screen
  });
  const TChild Cid = Node(3, "Cid", [] {}, [] { MultiSendAll("everyone!"); });
  OpenHere();
  MultiSetStatus("at the bar");

  const std::vector<TMultiNode> Who = MultiWho();
  ASSERT_EQ(Who.size(), 3u);
  EXPECT_EQ(Who[0].Node, 1);
  EXPECT_TRUE(Who[0].Self);
  EXPECT_EQ(Who[0].Status, "at the bar");
  EXPECT_EQ(Who[1].Node, 2);
  EXPECT_EQ(Who[1].Alias, "Bob");
  EXPECT_EQ(Who[1].Status, "in the arena");
  EXPECT_FALSE(Who[1].Self);
  EXPECT_GT(Who[1].Since, 0);

  // Bob's line came before this node was in, and went nowhere; Cid's comes now.
  EXPECT_EQ(MultiSend(2, "hi Bob"), msSent);
  ConsoleSetSleep(nullptr);
  Go(Cid);
  const TDoorEvent E = DoorWaitEvent(-1);
  EXPECT_EQ(E.Kind, ekHandle) << "a line wakes the wait as a key does";
  EXPECT_EQ(E.Handle, MultiWaitHandle());
  ASSERT_EQ(gGot.size(), 1u) << "the hook got it from the wait";
  EXPECT_EQ(gGot[0].From, 3);
  EXPECT_EQ(gGot[0].FromAlias, "Cid");
  EXPECT_TRUE(gGot[0].ToAll);
  EXPECT_EQ(gGot[0].Text, "everyone!");

  // A door killed outright leaves no ghost: not listed, not reached.
  KillNode(Bob.Pid);
  KillNode(Cid.Pid);
  ASSERT_EQ(MultiWho().size(), 1u);
  EXPECT_EQ(MultiSend(2, "still there?"), msGone);
  EXPECT_EQ(MultiSend(1, "me"), msNotOpen);
  EXPECT_EQ(MultiSendAll("anyone?"), 0);
  // The next door on the node takes the dead one's place.
  Node(2, "Dee", [] {});
  ASSERT_EQ(MultiWho().size(), 2u);
  EXPECT_EQ(MultiWho()[1].Alias, "Dee");
}

TEST_F(MultiNodeTest, ALiveNodeIsNotTakenOver) {
  Node(1, "Bob", [] {});
  StartLink();
  EXPECT_FALSE(MultiOpen(DOOR));
  EXPECT_FALSE(MultiIsOpen());
  EXPECT_EQ(MultiSend(1, "x"), msNotOpen);
}

// A flood neither grows the receiver's memory nor blocks the sender: the kernel's queue
// for the node is bounded, the sender is told when it is full, and the receiver takes a
// batch at a time.
TEST_F(MultiNodeTest, AFloodIsBounded) {
  Node(2, "Bob", [] {});  // never reads
  OpenHere();
  int Sent = 0;
  TMultiSendResult R = msSent;
  while (Sent < 100000 && (R = MultiSend(2, std::string(MULTI_TEXT_MAX, 'x'))) == msSent) ++Sent;
  EXPECT_EQ(R, msFull);
  EXPECT_LT(Sent, 2000) << "the kernel bounds the queue";

  // And the other way: a node floods this one, which takes a batch per look.
  static int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  const TChild Flooder = Node(4, "Zed", [] {}, [] {
    int32_t Count = 0;
    while (Count < 300 && MultiSend(1, "spam") == msSent) ++Count;
    if (write(Pipe[1], &Count, sizeof Count) != sizeof Count) _exit(5);
  });
  Go(Flooder);
  int32_t Count = -1, Taken = 0;
  while (Count < 0 || MultiPoll() > 0) {
    pollfd P{Pipe[0], POLLIN, 0};
    if (Count < 0 && poll(&P, 1, 1) == 1) {
      ASSERT_EQ(read(Pipe[0], &Count, sizeof Count), 4);
    }
    const int32_t N = MultiPoll();
    EXPECT_LE(N, 24) << "a batch at a time";
    Taken += N;
  }
  close(Pipe[0]);
  close(Pipe[1]);
  EXPECT_EQ(Count, 300) << "a door that reads takes a burst whole";
  EXPECT_EQ(Taken, Count);
}

TEST_F(MultiNodeTest, TheWireTakesOnlyLines) {
  std::string Good;
  MultiPutLine(Good, 7, "Eve", true, "hi");
  TMultiMessage M;
  ASSERT_TRUE(MultiGetLine(Good, M));
  EXPECT_EQ(M.From, 7);
  EXPECT_EQ(M.FromAlias, "Eve");
  EXPECT_TRUE(M.ToAll);
  EXPECT_EQ(M.Text, "hi");

  const struct {
    const char *Name;
    std::string Wire;
  } Bad[] = {
      {"empty", ""},
      {"head cut short", Good.substr(0, 6)},
      {"another version", "\x02" + Good.substr(1)},
      {"unknown flags", Good.substr(0, 1) + "\x02" + Good.substr(2)},
      {"alias longer than the datagram", Good.substr(0, 6) + "\x30" + "Eve"},
      {"alias longer than any", Good.substr(0, 6) + "\x50" + std::string(0x50, 'a')},
      {"text longer than any", Good + std::string(MULTI_TEXT_MAX, 'a')},
      {"from node 0", std::string("\x01\x00\x00\x00\x00\x00\x00", 7)},
  };
  for (const auto &C : Bad) {
    SCOPED_TRACE(C.Name);
    EXPECT_FALSE(MultiGetLine(C.Wire, M));
  }
}

TEST_F(MultiNodeTest, FoldersNotTheBoardUsersAloneAreRefused) {
  StartLink();
  const std::string Base = Runtime.Path + "/doorkit";
  mkdir(Base.c_str(), 0700);  // the sysop's view may have made it
  ASSERT_EQ(symlink("/tmp", (Base + "/" + DOOR).c_str()), 0);
  EXPECT_FALSE(MultiOpen(DOOR)) << "a link planted as the door's folder";
  unlink((Base + "/" + DOOR).c_str());
  if (geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
  ASSERT_EQ(mkdir((Base + "/" + DOOR).c_str(), 0700), 0);
  ASSERT_EQ(chown((Base + "/" + DOOR).c_str(), 65534, 65534), 0);
  EXPECT_FALSE(MultiOpen(DOOR)) << "another user's folder";
}

TEST_F(MultiNodeTest, EveryWriteOfManyNodesAtOnceIsKept) {
  const std::string File = Data.File("shared.db");
  ASSERT_TRUE(MultiDataOpen(File)) << MultiDataError();
  ASSERT_TRUE(MultiDataExec("CREATE TABLE IF NOT EXISTS log (node INTEGER, n INTEGER)"));
  MultiDataClose();
  constexpr int NODES = 8, WRITES = 20;
  EXPECT_TRUE(AllAtOnce(NODES, [&](int ANode) {
    if (!MultiDataOpen(File)) return false;
    for (int I = 0; I < WRITES; ++I) {
      if (!MultiDataExec("INSERT INTO log VALUES (?, ?)", {std::to_string(ANode), std::to_string(I)})) return false;
      if (MultiDataAdd("hits", 1) == 0) return false;
    }
    return true;
  })) << "a node saw a failure";
  ASSERT_TRUE(MultiDataOpen(File));
  EXPECT_EQ(MultiDataGet("hits"), std::to_string(NODES * WRITES));
  EXPECT_EQ(MultiDataQuery("SELECT count(*) FROM log")[0][0], std::to_string(NODES * WRITES));
  EXPECT_EQ(MultiDataQuery("PRAGMA journal_mode")[0][0], "wal");
  EXPECT_TRUE(MultiDataSet("motd", "welcome"));
  EXPECT_EQ(MultiDataGet("motd"), "welcome");
  EXPECT_EQ(MultiDataGet("nothing", "default"), "default");
  EXPECT_FALSE(MultiDataExec("INSERT INTO nowhere VALUES (1)"));
  EXPECT_NE(MultiDataError().find("nowhere"), std::string::npos);
}

TEST_F(MultiNodeTest, ADoorKilledMidTransactionLosesNothingCommitted) {
  const std::string File = Data.File("shared.db");
  ASSERT_TRUE(MultiDataOpen(File));
  ASSERT_TRUE(MultiDataExec("CREATE TABLE t (n INTEGER)"));
  MultiDataClose();
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  const pid_t Writer = fork();
  if (Writer == 0) {
    if (!MultiDataOpen(File)) _exit(3);
    for (int I = 0; I < 50; ++I)
      if (!MultiDataExec("INSERT INTO t VALUES (?)", {std::to_string(I)})) _exit(4);
    sqlite3 *Db = MultiDataHandle();
    sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int I = 0; I < 5000; ++I) sqlite3_exec(Db, "INSERT INTO t VALUES (-1)", nullptr, nullptr, nullptr);
    if (write(Ready[1], "r", 1) != 1) _exit(5);
    for (;;) pause();  // killed holding the write lock, the transaction half done
  }
  char C;
  ASSERT_EQ(read(Ready[0], &C, 1), 1);
  KillNode(Writer);
  close(Ready[0]);
  close(Ready[1]);

  ASSERT_TRUE(MultiDataOpen(File)) << MultiDataError();
  EXPECT_EQ(MultiDataQuery("PRAGMA integrity_check")[0][0], "ok");
  EXPECT_EQ(MultiDataQuery("SELECT count(*), min(n) FROM t")[0], (std::vector<std::string>{"50", "0"}));
  EXPECT_TRUE(MultiDataExec("INSERT INTO t VALUES (50)")) << "the dead door's lock went with it";
}

}  // namespace
