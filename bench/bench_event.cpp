// The event wait: how long a door asleep in DoorWaitEvent takes to return once a descriptor
// it added becomes readable (another node's message, say), and once the caller's key
// arrives; the kit in this program, link mode, the event pump running. Median and 99th
// percentile over many wakes; the goal is well under a frame (25 ms).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "comm_internal.h"
#include "door_internal.h"

namespace {

constexpr int WAKES = 2000;

// Wakes the door WAKES times by writing a byte to AFd, the next only once the door has
// taken the last, and gives each wake's time from the write to DoorWaitEvent's return.
std::vector<double> WakeTimes(int AWriteFd, int AReadFd, TDoorEventKind AKind) {
  std::atomic<long long> Sent{0};
  std::atomic<int> Taken{0};
  std::thread Writer([&] {
    for (int I = 0; I < WAKES; I++) {
      while (Taken.load() < I) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // the door is asleep by now
      Sent = TBenchClock::now().time_since_epoch().count();
      if (send(AWriteFd, "k", 1, MSG_NOSIGNAL) != 1) return;
    }
  });
  std::vector<double> Ms;
  for (int I = 0; I < WAKES; I++) {
    const TDoorEvent E = DoorWaitEvent(5000);
    const long long Now = TBenchClock::now().time_since_epoch().count();
    if (E.Kind != AKind) break;
    Ms.push_back(static_cast<double>(Now - Sent.load()) / 1e6);
    if (AKind == ekKey) {
      DoorReadKey();
    } else {
      char C;
      if (read(AReadFd, &C, 1) != 1) break;
    }
    Taken = I + 1;
  }
  Taken = WAKES;
  Writer.join();
  std::sort(Ms.begin(), Ms.end());
  return Ms;
}

void Report(benchmark::State &AState, const char *AName, const std::vector<double> &AMs) {
  if (AMs.size() != static_cast<size_t>(WAKES)) {
    AState.SkipWithError("a wake went missing");
    return;
  }
  const double Median = AMs[AMs.size() / 2], P99 = AMs[AMs.size() * 99 / 100];
  AState.counters["median_ms"] = Median;
  AState.counters["p99_ms"] = P99;
  std::printf("%s: median %.3f ms, 99th percentile %.3f ms\n", AName, Median, P99);
}

void BM_WakeOnDescriptorAndKey(benchmark::State &AState) {
  for (auto _ : AState) {
    int Caller[2], Node[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Caller) != 0 ||
        socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, Node) != 0) {
      AState.SkipWithError("no sockets");
      return;
    }
    BenchMemoryTerminal();
    DoorReset();
    CommReset();
    BenchDoorStartup(Caller[0]);
    DoorWaitAdd(Node[0]);
    Report(AState, "descriptor wakes the wait", WakeTimes(Node[1], Node[0], ekHandle));
    Report(AState, "caller's key wakes the wait", WakeTimes(Caller[1], -1, ekKey));
    DoorWaitRemove(Node[0]);
    DoorShutdown();
    DoorReset();
    ConsoleReset();
    for (int Fd : {Caller[1], Node[0], Node[1]}) close(Fd);
  }
}
BENCHMARK(BM_WakeOnDescriptorAndKey)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
