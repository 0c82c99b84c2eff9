// The clock, the event pump and the handlers it calls by default.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>

#include <poll.h>

#include "doorkit/comm.h"
#include "doorkit/console.h"
#include "doorkit/crt2.h"
#include "doorkit/door.h"
#include "door_internal.h"
#include "door_private.h"
#include "doorkit/stringutils.h"
#include "doorkit/videoutils.h"

namespace {

constexpr double DAYS_1899_TO_1970 = 25569.0;
constexpr double SECONDS_PER_DAY = 86400.0;

struct ClockState {
  TDateTime (*Clock)() = nullptr;
};
ClockState gClock;

// The door's own descriptors that DoorWaitEvent wakes on, and where the next look begins.
struct WaitState {
  int Handles[DOOR_WAIT_HANDLES];
  void (*OnReady[DOOR_WAIT_HANDLES])(int) = {};  // run from the key waits when set
  size_t Count = 0;
  size_t Next = 0;
  bool Running = false;  // a handler runs: a wait inside it runs none again
  int LastRun = -1;      // the handle whose handler ran last
};
WaitState gWait;

// One of the door's descriptors that is ready now, taken in turn; -1 when none is. One with
// a handler is the handler's to read: it comes back once that has run.
int ReadyHandle() {
  if (gWait.Count == 0) return -1;
  pollfd fds[DOOR_WAIT_HANDLES];
  for (size_t i = 0; i < gWait.Count; i++) fds[i] = {gWait.OnReady[i] ? -1 : gWait.Handles[i], POLLIN, 0};
  if (poll(fds, gWait.Count, 0) <= 0) return -1;
  for (size_t n = 0; n < gWait.Count; n++) {
    const size_t i = (gWait.Next + n) % gWait.Count;
    if (fds[i].revents == 0) continue;
    gWait.Next = (i + 1) % gWait.Count;
    return fds[i].fd;
  }
  return -1;
}

struct Anchor {
  TDateTime Days;
  std::chrono::steady_clock::time_point Mono;
};

// Local wall-clock time, read once and then carried forward by the steady clock: the sysop
// setting the clock back, or a change to or from summer time, neither hands the caller extra
// time nor throws them out as idle.
TDateTime WallClockNow() {
  static const Anchor anchor = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    double localSecs = static_cast<double>(ts.tv_sec) + static_cast<double>(local.tm_gmtoff) +
                       static_cast<double>(ts.tv_nsec) / 1e9;
    return Anchor{localSecs / SECONDS_PER_DAY + DAYS_1899_TO_1970, std::chrono::steady_clock::now()};
  }();
  std::chrono::duration<double> run = std::chrono::steady_clock::now() - anchor.Mono;
  return anchor.Days + run.count() / SECONDS_PER_DAY;
}

int32_t ToInt32(int64_t AValue) {
  if (AValue > INT32_MAX) return INT32_MAX;
  if (AValue < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(AValue);
}

// A warning comes a second past each of the last five whole minutes (301, 241, ... 61 s
// before the limit). Not at the last second: a warning of 0 minutes tells a caller nothing,
// and under a limit of less than a minute it would be the only one.
bool WarnNow(int64_t ASecondsLeft) {
  return ASecondsLeft % 60 == 1 && ASecondsLeft / 60 >= 1 && ASecondsLeft / 60 <= 5;
}

void PumpPass() {
  using namespace door_private;
  if (DoorOnHangup && !DoorCarrier()) DoorOnHangup();

  if (DoorSession.DoIdleCheck) {
    if (DoorOnTimeOut && DoorSecondsIdle() > DoorSession.MaxIdle) DoorOnTimeOut();
    int64_t r = static_cast<int64_t>(DoorSession.MaxIdle) - DoorSecondsIdle();
    if (WarnNow(r) && DoorOnTimeOutWarning) DoorOnTimeOutWarning(static_cast<uint8_t>(r / 60));
  }

  if (DoorOnTimeUp && DoorSecondsLeft() <= 0) DoorOnTimeUp();
  int32_t left = DoorSecondsLeft();
  if (WarnNow(left) && DoorOnTimeUpWarning) DoorOnTimeUpWarning(static_cast<uint8_t>(left / 60));

  if (DoorOnStatusBar && !g.Stdio) DoorOnStatusBar();
}

}  // namespace

namespace door_private {

TDateTime Now() { return gClock.Clock ? gClock.Clock() : WallClockNow(); }

int64_t SecondsBetween(TDateTime AFrom, TDateTime ATo) {
  double days = ATo - AFrom;
  if (!(days > 0)) return 0;  // NaN too
  if (days >= INT32_MAX / SECONDS_PER_DAY) return INT32_MAX;
  // Whole milliseconds first, so 301 s held as a day fraction does not read as 300.
  return std::llround(days * SECONDS_PER_DAY * 1000.0) / 1000;
}

void ResetEvents() {
  gClock = ClockState{};
  gWait = WaitState{};
}

void DoorDoEvents() {
  // A stdio caller's end of input (a closed pipe, /dev/null, a pty hung up) or a send they
  // never took is a lost carrier, acted on at once: no pump runs for them, the board keeps
  // their time, and nothing else would end the door.
  if (g.CallerOnStdio && !CommCarrier() && DoorOnHangup) DoorOnHangup();
  if (!DoorSession.Events) return;
  if (SecondsBetween(DoorSession.EventsTime, Now()) < 1) return;
  // Stamped before the handlers too: one that waits for a key runs the pump again, and that
  // nested pass must not repeat this one's calls at once.
  DoorSession.EventsTime = Now();
  PumpPass();
  DoorSession.EventsTime = Now();
}

void DefaultOnHangup() {
  // The caller is gone: only the sysop is told.
  SetTextAttr(0x0F);
  ClrScr();
  ConsoleWrite("\r\n   Caller Dropped Carrier.  Returning To BBS...\r\n");
  EndProgram(true);
}

void DefaultOnTimeOut() {
  DoorTextAttr(0x0F);
  DoorClrScr();
  DoorWriteLn();
  DoorWriteLn("  Idle Time Limit Exceeded.  Returning To BBS...");
  EndProgram(true);
}

void DefaultOnTimeUp() {
  DoorTextAttr(0x0F);
  DoorClrScr();
  DoorWriteLn();
  DoorWriteLn("  Your Time Has Expired.  Returning To BBS...");
  EndProgram(true);
}

void DefaultOnStatusBar() {
  std::string bar(80, ' ');
  for (int col : {1, 29, 49, 63, 80}) bar[col - 1] = '\xFE';
  FastWrite(bar, 1, 25, 0x1E);

  std::string name = DoorDropInfo.RealName;
  if (name.size() < 22) name.resize(22, ' ');
  FastWrite(name, 3, 25, 0x1F);
  FastWrite(DoorProgramNameAndVersion, 31, 25, 0x1F);

  std::string idle = "Idle: " + SecToMS(DoorSecondsIdle());
  if (idle.size() < 11) idle.resize(11, ' ');
  FastWrite(idle, 51, 25, 0x1F);
  FastWrite("Left: " + SecToHMS(DoorSecondsLeft()), 65, 25, 0x1F);
}

}  // namespace door_private

int32_t DoorSecondsIdle() {
  return ToInt32(door_private::SecondsBetween(DoorLastKey.Time, door_private::Now()));
}

int32_t DoorSecondsLeft() {
  int64_t used = door_private::SecondsBetween(DoorSession.TimeOn, door_private::Now());
  return ToInt32(static_cast<int64_t>(DoorDropInfo.MaxSeconds) - used);
}

void DoorSetClock(TDateTime (*AClock)()) { gClock.Clock = AClock; }

bool DoorWaitAdd(int AHandle, void (*AOnReady)(int AHandle)) {
  if (AHandle < 0) return false;
  for (size_t i = 0; i < gWait.Count; i++)
    if (gWait.Handles[i] == AHandle) {
      gWait.OnReady[i] = AOnReady;
      return true;
    }
  if (gWait.Count == DOOR_WAIT_HANDLES) return false;
  gWait.OnReady[gWait.Count] = AOnReady;
  gWait.Handles[gWait.Count++] = AHandle;
  return true;
}

void DoorWaitRemove(int AHandle) {
  size_t kept = 0;
  for (size_t i = 0; i < gWait.Count; i++) {
    if (gWait.Handles[i] == AHandle) continue;
    gWait.Handles[kept] = gWait.Handles[i];
    gWait.OnReady[kept++] = gWait.OnReady[i];
  }
  gWait.Count = kept;
  if (gWait.Next >= gWait.Count) gWait.Next = 0;
}

size_t door_private::HandledHandles(int *AOut, size_t AMax) {
  size_t n = 0;
  for (size_t i = 0; i < gWait.Count && n < AMax; i++)
    if (gWait.OnReady[i]) AOut[n++] = gWait.Handles[i];
  return n;
}

void door_private::RunHandlers() {
  if (gWait.Running) return;
  pollfd fds[DOOR_WAIT_HANDLES];
  void (*run[DOOR_WAIT_HANDLES])(int);
  nfds_t n = 0;
  for (size_t i = 0; i < gWait.Count; i++)
    if (gWait.OnReady[i]) {
      run[n] = gWait.OnReady[i];
      fds[n++] = {gWait.Handles[i], POLLIN, 0};
    }
  if (n == 0 || poll(fds, n, 0) <= 0) return;
  gWait.Running = true;
  for (nfds_t i = 0; i < n; i++)
    if (fds[i].revents != 0) {
      gWait.LastRun = fds[i].fd;
      run[i](fds[i].fd);
    }
  gWait.Running = false;
}

TDoorEvent DoorWaitEvent(int32_t AMilliseconds) {
  const TDateTime start = door_private::Now();
  gWait.LastRun = -1;
  for (;;) {
    if (DoorKeyPressed()) return TDoorEvent{ekKey, -1};
    if (gWait.LastRun >= 0) return TDoorEvent{ekHandle, gWait.LastRun};
    if (const int handle = ReadyHandle(); handle >= 0) return TDoorEvent{ekHandle, handle};
    uint32_t left = UINT32_MAX;
    if (AMilliseconds >= 0) {
      // Whole milliseconds, as every wait of the kit counts them.
      const double days = std::max(0.0, door_private::Now() - start);
      const double waited = std::round(days * SECONDS_PER_DAY * 1000.0);
      if (waited >= AMilliseconds) return TDoorEvent{};
      left = static_cast<uint32_t>(AMilliseconds - static_cast<int64_t>(waited));
    }
    door_private::WaitForKey(left, gWait.Handles, gWait.Count);
  }
}
