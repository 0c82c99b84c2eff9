// The event pump: once a second, carrier, idle and time limits, warnings, the status bar.
#include <chrono>
#include <thread>

#include "test_door_fixture.h"

using namespace doortest;

namespace {

// What the hooks saw, in order: "hangup", "timeout", "timeup", "idle-warn N", "time-warn N", "bar".
std::vector<std::string> gEvents;
void OnHangup() { gEvents.push_back("hangup"); }
void OnTimeOut() { gEvents.push_back("timeout"); }
void OnTimeUp() { gEvents.push_back("timeup"); }
void OnBar() { gEvents.push_back("bar"); }
void OnIdleWarning(uint8_t AMinutes) { gEvents.push_back("idle-warn " + std::to_string(AMinutes)); }
void OnTimeWarning(uint8_t AMinutes) { gEvents.push_back("time-warn " + std::to_string(AMinutes)); }

class DoorEventsTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    gEvents.clear();
  }
  void RecordEverything() {
    DoorOnHangup = OnHangup;
    DoorOnTimeOut = OnTimeOut;
    DoorOnTimeUp = OnTimeUp;
    DoorOnTimeOutWarning = OnIdleWarning;
    DoorOnTimeUpWarning = OnTimeWarning;
    DoorOnStatusBar = OnBar;
  }
  // One poll at each whole second from AFrom to ATo of the session; the events without
  // the status bar's.
  std::vector<std::string> PollSeconds(int AFrom, int ATo) {
    std::vector<std::string> seen;
    for (int s = AFrom; s <= ATo; s++) {
      gEvents.clear();
      SetMs(static_cast<uint64_t>(s) * 1000);
      DoorKeyPressed();
      for (const std::string &e : gEvents)
        if (e != "bar") seen.push_back(std::to_string(s) + ": " + e);
    }
    return seen;
  }
};

TEST_F(DoorEventsTest, OnePassPerSecondFromTheFirstPoll) {
  StartLink();
  RecordEverything();
  DoorKeyPressed();  // acts at once after start-up
  EXPECT_EQ(gEvents, std::vector<std::string>{"bar"});
  for (int i = 0; i < 50; i++) {
    SetMs(999);
    DoorKeyPressed();
  }
  EXPECT_EQ(gEvents.size(), 1u) << "polls within the same second make one pass";
  SetMs(1000);
  DoorKeyPressed();
  DoorKeyPressed();
  EXPECT_EQ(gEvents.size(), 2u);
}

TEST_F(DoorEventsTest, IdleLimitAndWarnings) {
  StartLink();
  RecordEverything();
  DoorSession.MaxIdle = 360;  // so that the five-minute warning has a second to fire in
  const std::vector<std::string> kSeen = {
      "59: idle-warn 5",  "119: idle-warn 4", "179: idle-warn 3", "239: idle-warn 2",
      "299: idle-warn 1", "361: timeout",     "362: timeout",
  };
  EXPECT_EQ(PollSeconds(0, 362), kSeen);

  // Under a minute there is no whole minute to warn of: no warning at all, not one of 0.
  DoorClose(false);
  Net.Door = -1;
  NetClose(Net.Peer);
  ResetModules();
  gEvents.clear();
  StartLink();
  RecordEverything();
  DoorSession.MaxIdle = 30;
  EXPECT_EQ(PollSeconds(0, 32), (std::vector<std::string>{"31: timeout", "32: timeout"}));

  // With the default limit: 300 s idle is still fine, 301 s is not.
  DoorClose(false);
  Net.Door = -1;
  NetClose(Net.Peer);
  ResetModules();
  gEvents.clear();
  StartLink();
  RecordEverything();
  DoorOnTimeOutWarning = nullptr;
  EXPECT_EQ(PollSeconds(300, 301), std::vector<std::string>{"301: timeout"});

  // A key restarts the count.
  Send("k");
  EXPECT_EQ(DoorReadKey(), 'k');
  EXPECT_EQ(DoorSecondsIdle(), 0);
}

TEST_F(DoorEventsTest, TimeLimitAndWarningsWithoutIdleCheck) {
  StartLink();
  RecordEverything();
  DoorSession.DoIdleCheck = false;
  const std::vector<std::string> kSeen = {
      "3299: time-warn 5", "3359: time-warn 4", "3419: time-warn 3", "3479: time-warn 2",
      "3539: time-warn 1", "3600: timeup",      "3601: timeup",
  };
  EXPECT_EQ(PollSeconds(3200, 3601), kSeen);
  EXPECT_EQ(DoorSecondsLeft(), -1);
}

TEST_F(DoorEventsTest, NoTimeGivenEndsAtTheFirstPass) {
  StartLink();
  RecordEverything();
  DoorDropInfo.MaxSeconds = 0;
  DoorKeyPressed();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"timeup", "bar"}));
}

TEST_F(DoorEventsTest, CallerHangingUp) {
  StartLink();
  RecordEverything();
  DoorKeyPressed();
  NetClose(Net.Peer);
  AdvanceSeconds(1);
  gEvents.clear();
  EXPECT_FALSE(DoorKeyPressed());  // this poll finds the closed connection
  AdvanceSeconds(1);
  DoorKeyPressed();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"bar", "hangup", "bar"}));
}

TEST_F(DoorEventsTest, LocalSessionHasNoPump) {
  StartStdio();
  RecordEverything();
  DoorDropInfo.MaxSeconds = 0;
  for (int s : {0, 1, 301, 100000}) {
    SetMs(static_cast<uint64_t>(s) * 1000);
    DoorKeyPressed();
  }
  EXPECT_TRUE(gEvents.empty());
  EXPECT_EQ(RowTrimmed(25), "");
}

TEST_F(DoorEventsTest, ClockGoingBackGivesNoNegativeTimes) {
  StartLink();
  SetMs(5000);
  DoorLastKey.Time = DoorSession.TimeOn = FakeNow();
  SetMs(1000);
  EXPECT_EQ(DoorSecondsIdle(), 0);
  EXPECT_EQ(DoorSecondsLeft(), 3600);
  // A fraction of a second below a whole one is truncated, and 301 s comes out as 301.
  SetMs(5000 + 301000);
  EXPECT_EQ(DoorSecondsIdle(), 301);
  SetMs(5000 + 1999);
  EXPECT_EQ(DoorSecondsIdle(), 1);
}

TEST_F(DoorEventsTest, StatusBarCells) {
  StartLink();
  DoorDropInfo.RealName = "Jane Caller";
  const int x = ConsoleCursorX(), y = ConsoleCursorY();
  SetMs(65000);
  DoorKeyPressed();
  const std::string kRow =
      "\xFE Jane Caller               \xFE Zarvex v13.09.02  \xFE Idle: 01:05 \xFE Left: 00:58:55 \xFE";
  ASSERT_EQ(kRow.size(), 80u);
  EXPECT_EQ(Row(25), kRow);
  struct {
    int Col;
    uint8_t Attr;
  } kAttrs[] = {{1, 0x1E}, {2, 0x1E}, {3, 0x1F}, {24, 0x1F}, {25, 0x1E}, {29, 0x1E}, {31, 0x1F},
                {46, 0x1F}, {47, 0x1E}, {51, 0x1F}, {61, 0x1F}, {62, 0x1E}, {65, 0x1F}, {78, 0x1F},
                {79, 0x1E}, {80, 0x1E}};
  for (const auto &a : kAttrs) EXPECT_EQ(ConsoleCell(a.Col, 25).Attr, a.Attr) << "column " << a.Col;
  EXPECT_EQ(ConsoleCursorX(), x) << "the bar does not move the cursor";
  EXPECT_EQ(ConsoleCursorY(), y);
  EXPECT_EQ(Caller(), "") << "the bar is the sysop's alone";

  // A long name runs over the separator; the program name covers the rest of it.
  DoorDropInfo.RealName = "Bartholomew Fitzgerald-Smythe!";
  ASSERT_EQ(DoorDropInfo.RealName.size(), 30u);
  AdvanceSeconds(1);
  DoorKeyPressed();
  EXPECT_EQ(Row(25).substr(0, 48), "\xFE Bartholomew Fitzgerald-SmythZarvex v13.09.02  ");

  // Text written in the window never reaches row 25.
  for (int i = 0; i < 30; i++) DoorWriteLn("line " + std::to_string(i));
  EXPECT_EQ(Row(25).substr(0, 3), "\xFE B");
  EXPECT_EQ(RowTrimmed(24), "");
  EXPECT_EQ(RowTrimmed(23), "line 29");
}

// The event wait: a door's own descriptor wakes it as a key does; time runs out; the pump
// runs meanwhile.
class DoorWaitEventTest : public DoorEventsTest {
 protected:
  int Pipes[2][2] = {{-1, -1}, {-1, -1}};
  void SetUp() override {
    DoorEventsTest::SetUp();
    for (auto &p : Pipes) ASSERT_EQ(pipe(p), 0);
  }
  void TearDown() override {
    for (auto &p : Pipes)
      for (int fd : p) close(fd);
    DoorEventsTest::TearDown();
  }
  static void Put(int AFd) { ASSERT_EQ(write(AFd, "m", 1), 1); }
  static void Drain(int AFd) {
    char c;
    ASSERT_EQ(read(AFd, &c, 1), 1);
  }
};

TEST_F(DoorWaitEventTest, TimeRunsOutWithThePumpActing) {
  StartLink();
  RecordEverything();
  ASSERT_TRUE(DoorWaitAdd(Pipes[0][0]));
  TDoorEvent e = DoorWaitEvent(2500);
  EXPECT_EQ(e.Kind, ekTimeOut);
  EXPECT_EQ(e.Handle, -1);
  EXPECT_GE(gMs, 2500u);
  EXPECT_LT(gMs, 2600u);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"bar", "bar", "bar"})) << "at 0, 1 and 2 s";
  const uint64_t before = gMs;
  EXPECT_EQ(DoorWaitEvent(0).Kind, ekTimeOut) << "0 only looks";
  EXPECT_EQ(gMs, before);
}

TEST_F(DoorWaitEventTest, KeyFirstThenDescriptorsInTurn) {
  StartLink();
  ASSERT_TRUE(DoorWaitAdd(Pipes[0][0]));
  ASSERT_TRUE(DoorWaitAdd(Pipes[1][0]));
  ASSERT_TRUE(DoorWaitAdd(Pipes[1][0])) << "twice is once";
  Put(Pipes[0][1]);
  Put(Pipes[1][1]);
  Send("k");
  TDoorEvent e = DoorWaitEvent(-1);
  EXPECT_EQ(e.Kind, ekKey);
  EXPECT_EQ(DoorWaitEvent(-1).Kind, ekKey) << "the key is the door's to read";
  EXPECT_EQ(DoorReadKey(), 'k');
  // Both descriptors stay readable: each has its turn.
  std::vector<int> seen;
  for (int i = 0; i < 4; i++) {
    e = DoorWaitEvent(-1);
    EXPECT_EQ(e.Kind, ekHandle);
    seen.push_back(e.Handle);
  }
  EXPECT_EQ(seen, (std::vector<int>{Pipes[0][0], Pipes[1][0], Pipes[0][0], Pipes[1][0]}));
  Drain(Pipes[0][0]);
  Drain(Pipes[1][0]);
  // A removed descriptor no longer wakes the door; a hung-up one does.
  DoorWaitRemove(Pipes[0][0]);
  Put(Pipes[0][1]);
  EXPECT_EQ(DoorWaitEvent(100).Kind, ekTimeOut);
  close(Pipes[1][1]);
  Pipes[1][1] = -1;
  e = DoorWaitEvent(100);
  EXPECT_EQ(e.Kind, ekHandle);
  EXPECT_EQ(e.Handle, Pipes[1][0]);
}

TEST_F(DoorWaitEventTest, SysopKeyWakesTheWait) {
  StartLink();
  ConsolePushInput("s");  // the door's own keyboard in link mode is the sysop's
  EXPECT_EQ(DoorWaitEvent(1000).Kind, ekKey);
  EXPECT_EQ(DoorReadKey(), 's');
  EXPECT_EQ(DoorLastKey.Location, lkSysop);
}

TEST_F(DoorWaitEventTest, HowManyDescriptors) {
  EXPECT_FALSE(DoorWaitAdd(-1));
  for (int fd = 100; fd < 100 + static_cast<int>(DOOR_WAIT_HANDLES); fd++) EXPECT_TRUE(DoorWaitAdd(fd));
  EXPECT_FALSE(DoorWaitAdd(99)) << "full";
  DoorWaitRemove(100);
  EXPECT_TRUE(DoorWaitAdd(99));
}

// Asleep in the kernel for real: another thread's write wakes a wait with no time limit.
TEST_F(DoorWaitEventTest, WakesFromSleepOnTheDescriptor) {
  ConsoleSetSleep(nullptr);
  StartStdio();
  ASSERT_TRUE(DoorWaitAdd(Pipes[0][0]));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Put(Pipes[0][1]);
  });
  TDoorEvent e = DoorWaitEvent(-1);
  writer.join();
  EXPECT_EQ(e.Kind, ekHandle);
  EXPECT_EQ(e.Handle, Pipes[0][0]);
}

}  // namespace
