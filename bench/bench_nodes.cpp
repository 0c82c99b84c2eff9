// A board with many nodes busy at once on this machine: N doors (100 unless --nodes=N), each
// with its own caller on loopback TCP, all in the show for 10 seconds (--window=S). Reports
// the frame rate of the slowest door (and the median), the CPU all doors took together, and
// the CPU of the callers' side (this program reading every connection). A frame is 25 ms of
// sleep plus its output, so 40 frames per second is the ceiling.
//
// --lean starts the doors with -E, --no-watch with -P (no sysop's socket). The frames that
// have reached a caller are counted off the scroller on their screen, which moves one
// character every other frame: twice how far it has moved, the same count for the full
// stream and the lean wire, however many frames one read brings.
//
// Each door is the vantorama program beside this one, run as a board runs it.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

int NODES = 100;
double WINDOW_SECONDS = 10.0;
bool LEAN = false;
bool WATCH = true;

// Where the caller's cursor stands and what rows 2 and 3 show, from the moves, colours and
// text a door sends (all the show sends once it runs): enough to see the scroller step.
struct TScrollerView {
  int X = 1, Y = 1;
  char Rows[2][81] = {};
  int State = 0;  // 0 text, 1 after ESC, 2 in a control sequence
  int Params[4] = {}, Count = 0;
  long Last = -1;
  long long Steps = 0;  // characters the scroller has moved

  void Take(std::string_view AData) {
    for (char C : AData) Byte(static_cast<uint8_t>(C));
    Look(2);
    Look(3);
  }
  void Look(int ARow) {
    static const std::string Text = [] {
      std::string T;
      FILE *F = popen("grep -o '\"[^\"]*\"' " BENCH_SOURCE_DIR "/demo/topscroll.cpp | tr -d '\"\\n'", "r");
      char Buf[4096];
      size_t N;
      while (F && (N = fread(Buf, 1, sizeof Buf, F)) > 0) T.append(Buf, N);
      if (F) pclose(F);
      return T + T;
    }();
    const std::string Line(Rows[ARow - 2] + 6, 66);
    if (Line.find('\0') != std::string::npos) return;
    const size_t At = Text.find(Line);
    if (At == std::string::npos) return;
    const long Length = static_cast<long>(Text.size() / 2);
    const long Moved = Last < 0 ? 0 : (static_cast<long>(At) - Last + Length) % Length;
    if (Moved > Length / 2) return;  // the other row, not blanked yet: an older place
    Steps += Moved;
    Last = static_cast<long>(At) % Length;
  }
  void Byte(uint8_t B) {
    if (State == 1) {
      State = B == '[' ? 2 : 0;
      Count = 0;
      Params[0] = 0;
      return;
    }
    if (State == 2) {
      if (B >= '0' && B <= '9') {
        if (Count < 4) Params[Count] = Params[Count] * 10 + (B - '0');
        return;
      }
      if (B == ';') {
        if (++Count < 4) Params[Count] = 0;
        return;
      }
      State = 0;
      const int N = std::max(Params[0], 1);
      switch (B) {
        case 'H': case 'f': Y = N; X = Count >= 1 ? std::max(Params[1], 1) : 1; break;
        case 'A': Y -= N; break;
        case 'B': Y += N; break;
        case 'C': X += N; break;
        case 'D': X -= N; break;
        default: break;
      }
      return;
    }
    if (B == 0x1B) {
      State = 1;
    } else if (B == '\r') {
      X = 1;
    } else if (B == '\n') {
      ++Y;
    } else if (B == '\b') {
      if (X > 1) --X;
    } else if (B >= 0x20) {
      if ((Y == 2 || Y == 3) && X >= 1 && X <= 80) Rows[Y - 2][X - 1] = static_cast<char>(B);
      ++X;
    }
  }
};

struct TCaller {
  int Fd = -1;
  pid_t Pid = -1;
  TBenchWire Wire;
  TScrollerView View;
  long long Frames0 = 0, Cpu0 = 0, Frames = 0, Cpu = 0;
};

void ReadAll(std::vector<TCaller> &ACallers, int ATimeoutMs) {
  std::vector<pollfd> P;
  for (const TCaller &C : ACallers) P.push_back({C.Fd, POLLIN, 0});
  if (poll(P.data(), P.size(), ATimeoutMs) <= 0) return;
  for (size_t I = 0; I < P.size(); ++I) {
    if (!P[I].revents) continue;
    char Buf[65536];
    ssize_t N;
    while ((N = recv(ACallers[I].Fd, Buf, sizeof Buf, MSG_DONTWAIT)) > 0) {
      BenchCountWire(ACallers[I].Wire, std::string_view(Buf, static_cast<size_t>(N)));
      ACallers[I].View.Take(std::string_view(Buf, static_cast<size_t>(N)));
    }
  }
}

// Frames that have reached the caller: two for each step of the scroller.
long long Frames(const TCaller &ACaller) { return 2 * ACaller.View.Steps; }

pid_t StartDoor(const std::string &ADoor, int ADoorFd, int ACaller) {
  const pid_t Pid = fork();
  if (Pid == 0) {
    BenchStdioToDevNull();
    const std::string Socket = "-S" + std::to_string(ADoorFd);
    const char *Extra[2] = {nullptr, nullptr};
    int K = 0;
    if (LEAN) Extra[K++] = "-E";
    if (!WATCH) Extra[K++] = "-P";
    execl(ADoor.c_str(), "vantorama", "-N1", Socket.c_str(), Extra[0], Extra[1], static_cast<char *>(nullptr));
    _exit(127);
  }
  close(ADoorFd);
  BenchSendKeys(ACaller, "nn");
  return Pid;
}

void BM_Nodes(benchmark::State &AState) {
  const std::string Door = BenchDoorPath();
  for (auto _ : AState) {
    std::vector<TCaller> Callers(NODES);
    for (TCaller &C : Callers) {
      int DoorFd = -1;
      if (!BenchLoopbackPair(DoorFd, C.Fd)) {
        AState.SkipWithError("no loopback connection");
        return;
      }
      C.Pid = StartDoor(Door, DoorFd, C.Fd);
    }

    // Every door in its frames first.
    auto Deadline = TBenchClock::now() + std::chrono::seconds(60);
    auto AllStarted = [&] {
      return std::all_of(Callers.begin(), Callers.end(), [](const TCaller &C) { return Frames(C) >= 5; });
    };
    while (!AllStarted() && TBenchClock::now() < Deadline) ReadAll(Callers, 20);
    bool Started = AllStarted();
    if (Started) {
      for (TCaller &C : Callers) {
        C.Frames0 = Frames(C);
        C.Cpu0 = BenchCpuNs(C.Pid);
      }
      const long long Self0 = BenchSelfCpuNs();
      const auto T0 = TBenchClock::now();
      while (TBenchClock::now() < T0 + std::chrono::duration<double>(WINDOW_SECONDS)) ReadAll(Callers, 5);
      const double Seconds = std::chrono::duration<double>(TBenchClock::now() - T0).count();
      const long long Self = BenchSelfCpuNs() - Self0;
      std::vector<double> Fps;
      long long DoorCpu = 0;
      for (TCaller &C : Callers) {
        C.Frames = Frames(C) - C.Frames0;
        C.Cpu = BenchCpuNs(C.Pid) - C.Cpu0;
        DoorCpu += C.Cpu;
        Fps.push_back(static_cast<double>(C.Frames) / Seconds);
      }
      std::sort(Fps.begin(), Fps.end());
      AState.counters["slowest_fps"] = Fps.front();
      AState.counters["median_fps"] = Fps[Fps.size() / 2];
      AState.counters["doors_cpu_cores"] = static_cast<double>(DoorCpu) / 1e9 / Seconds;
      AState.counters["callers_cpu_cores"] = static_cast<double>(Self) / 1e9 / Seconds;
      std::printf("%s%s: %d doors, slowest %.2f fps, median %.2f, fastest %.2f; doors %.2f cores, callers %.2f cores "
                  "(%.0f us per frame per door)\n",
                  LEAN ? "lean" : "full", WATCH ? "" : " -P", NODES, Fps.front(), Fps[Fps.size() / 2], Fps.back(), static_cast<double>(DoorCpu) / 1e9 / Seconds,
                  static_cast<double>(Self) / 1e9 / Seconds,
                  static_cast<double>(DoorCpu) / 1e3 / static_cast<double>(std::max(1.0, Fps[Fps.size() / 2] * Seconds * NODES)));
    }

    for (TCaller &C : Callers) BenchSendKeys(C.Fd, "q");
    Deadline = TBenchClock::now() + std::chrono::seconds(20);
    size_t Left = Callers.size();
    while (Left > 0 && TBenchClock::now() < Deadline) {
      ReadAll(Callers, 10);
      for (TCaller &C : Callers) {
        if (C.Pid > 0 && waitpid(C.Pid, nullptr, WNOHANG) == C.Pid) {
          C.Pid = -1;
          --Left;
        }
      }
    }
    for (TCaller &C : Callers) {
      if (C.Pid > 0) BenchKill(C.Pid);
      close(C.Fd);
    }
    if (!Started) {
      AState.SkipWithError(("not every door started its show: " + Door).c_str());
      return;
    }
  }
}
BENCHMARK(BM_Nodes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  int Kept = 1;
  for (int I = 1; I < argc; ++I) {
    if (std::strncmp(argv[I], "--nodes=", 8) == 0) {
      NODES = std::atoi(argv[I] + 8);
    } else if (std::strncmp(argv[I], "--window=", 9) == 0) {
      WINDOW_SECONDS = std::atof(argv[I] + 9);
    } else if (std::strcmp(argv[I], "--lean") == 0) {
      LEAN = true;
    } else if (std::strcmp(argv[I], "--no-watch") == 0) {
      WATCH = false;
    } else {
      argv[Kept++] = argv[I];
    }
  }
  argc = Kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
