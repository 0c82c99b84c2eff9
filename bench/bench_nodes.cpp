// A board with many nodes busy at once on this machine: N doors (100 unless --nodes=N), each
// with its own caller on loopback TCP, all in the show for 10 seconds (--window=S). Reports
// the frame rate of the slowest door (and the median), the CPU all doors took together, and
// the CPU of the callers' side (this program reading every connection). A frame is 25 ms of
// sleep plus its output, so 40 frames per second is the ceiling; how late this machine wakes
// a process from that sleep, measured first, lowers it for every door alike.
//
// --lean starts the doors with -E, --no-watch with -P (no sysop's socket). The frames that
// have reached a caller are counted off the scroller on their screen, which moves one
// character every other frame: twice how far it has moved, the same count for the full
// stream and the lean wire, however many frames one read brings. Also the doors' time split
// into user space and kernel.
//
// Each door is the vantorama program beside this one, run as a board runs it, each on a node
// of its own. All of them start before any is answered, so a thousand doors start in a few
// seconds, and the window opens once every one is in its show. The callers run as a real-time
// process where the system allows it, so they keep up with the doors however busy the doors
// keep the machine; the doors themselves run as ordinary processes.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"

namespace {

int NODES = 100;
double WINDOW_SECONDS = 10.0;
bool LEAN = false;
bool WATCH = true;

// Where the caller's cursor stands and what rows 2 and 3 show, from the moves, colours and
// text a door sends (all the show sends once it runs): enough to see the scroller step. Text
// goes by in runs, and a row is looked up only once something was written to it.
struct TScrollerView {
  int X = 1, Y = 1;
  char Rows[2][81] = {};
  bool Written[2] = {};
  int State = 0;  // 0 text, 1 after ESC, 2 in a control sequence
  int Params[4] = {}, Count = 0;
  long Last = -1;
  long long Steps = 0;  // characters the scroller has moved

  void Take(std::string_view AData) {
    const char *P = AData.data(), *End = P + AData.size();
    while (P < End) {
      if (State != 0) {
        Byte(static_cast<uint8_t>(*P++));
        continue;
      }
      const char *Run = P;
      while (P < End && static_cast<uint8_t>(*P) >= 0x20) ++P;
      if (P > Run) Text(Run, static_cast<int>(P - Run));
      if (P + 1 < End && P[0] == '\x1b' && P[1] == '[') {
        P = Csi(P + 2, End);
      } else if (P < End) {
        Byte(static_cast<uint8_t>(*P++));
      }
    }
    for (int Row = 2; Row <= 3; ++Row) {
      if (!Written[Row - 2]) continue;
      Written[Row - 2] = false;
      Look(Row);
    }
  }
  void Text(const char *ARun, int ALen) {
    if ((Y == 2 || Y == 3) && X <= 80 && X + ALen > 1) {
      const int From = std::max(X, 1), To = std::min(X + ALen - 1, 80);
      std::memcpy(Rows[Y - 2] + From - 1, ARun + (From - X), static_cast<size_t>(To - From + 1));
      Written[Y - 2] = true;
    }
    X += ALen;
  }
  // Where each line of 66 characters first stands in the scroller's text, and its length.
  struct TPlaces {
    std::unordered_map<std::string, long> At;
    long Length = 0;
  };
  static const TPlaces &Places() {
    static const TPlaces Map = [] {
      std::string T;
      FILE *F = popen("grep -o '\"[^\"]*\"' " BENCH_SOURCE_DIR "/demo/topscroll.cpp | tr -d '\"\\n'", "r");
      char Buf[4096];
      size_t N;
      while (F && (N = fread(Buf, 1, sizeof Buf, F)) > 0) T.append(Buf, N);
      if (F) pclose(F);
      const std::string Twice = T + T;
      TPlaces M;
      M.Length = static_cast<long>(T.size());
      for (size_t At = 0; At + 66 <= Twice.size(); ++At) M.At.emplace(Twice.substr(At, 66), static_cast<long>(At) % M.Length);
      return M;
    }();
    return Map;
  }
  void Look(int ARow) {
    const std::string Line(Rows[ARow - 2] + 6, 66);
    if (Line.find('\0') != std::string::npos) return;
    const TPlaces &Map = Places();
    const auto Found = Map.At.find(Line);
    if (Found == Map.At.end()) return;
    const long Length = Map.Length;
    const long Moved = Last < 0 ? 0 : (Found->second - Last + Length) % Length;
    if (Moved > Length / 2) return;  // the other row, not blanked yet: an older place
    Steps += Moved;
    Last = Found->second;
  }
  // A control sequence's parameters and final byte read in one loop; one cut off by the end
  // of the read is left to Byte with what it has so far. Returns where reading goes on.
  const char *Csi(const char *AFrom, const char *AEnd) {
    Count = 0;
    Params[0] = 0;
    for (const char *P = AFrom; P < AEnd; ++P) {
      const uint8_t B = static_cast<uint8_t>(*P);
      if (B >= '0' && B <= '9') {
        if (Count < 4) Params[Count] = Params[Count] * 10 + (B - '0');
      } else if (B == ';') {
        if (++Count < 4) Params[Count] = 0;
      } else {
        Final(B);
        return P + 1;
      }
    }
    State = 2;
    return AEnd;
  }
  void Final(uint8_t B) {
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
      Final(B);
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
      Text(reinterpret_cast<const char *>(&B), 1);
    }
  }
};

struct TCaller {
  int Fd = -1;
  pid_t Pid = -1;
  TScrollerView View;
  long long Frames0 = 0, Cpu0 = 0, Frames = 0, Cpu = 0;
  long long User0 = 0, Kernel0 = 0, User = 0, Kernel = 0;
};

// The callers' side is the measuring apparatus, kept cheap beside a thousand doors: one
// epoll set over every connection, each ready one read once in a large piece.
struct TCallers {
  std::vector<TCaller> List;
  int Epoll = -1;
};

void Watch(TCallers &ACallers) {
  ACallers.Epoll = epoll_create1(EPOLL_CLOEXEC);
  for (size_t I = 0; I < ACallers.List.size(); ++I) {
    epoll_event E{};
    E.events = EPOLLIN;
    E.data.u64 = I;
    epoll_ctl(ACallers.Epoll, EPOLL_CTL_ADD, ACallers.List[I].Fd, &E);
  }
}

// AView: what comes is followed on the caller's screen; otherwise only taken off the wire.
void ReadAll(TCallers &ACallers, int ATimeoutMs, bool AView = true) {
  static epoll_event Ready[4096];
  static char Buf[1 << 18];
  const int N = epoll_wait(ACallers.Epoll, Ready, 4096, ATimeoutMs);
  for (int I = 0; I < N; ++I) {
    TCaller &C = ACallers.List[Ready[I].data.u64];
    const ssize_t Got = recv(C.Fd, Buf, sizeof Buf, MSG_DONTWAIT);
    if (Got > 0) {
      if (AView) C.View.Take(std::string_view(Buf, static_cast<size_t>(Got)));
    } else if (Got == 0 || (errno != EAGAIN && errno != EINTR)) {
      epoll_ctl(ACallers.Epoll, EPOLL_CTL_DEL, C.Fd, nullptr);  // the door has gone
    }
  }
  // A moment between rounds, so a round reads many doors' frames and the callers do not
  // take the processor from a door for each of its frames. Far less than a delayed
  // acknowledgement: a lean door's pacing sees a prompt caller.
  const timespec Pause{0, 1000000};
  nanosleep(&Pause, nullptr);
}

// A process's time in user space and in the kernel, in clock ticks (/proc/PID/stat).
void UserKernelTicks(pid_t APid, long long &AUser, long long &AKernel) {
  std::ifstream F("/proc/" + std::to_string(APid) + "/stat");
  std::string Line;
  std::getline(F, Line);
  const size_t After = Line.rfind(')');  // the name may hold spaces
  std::istringstream Fields(After == std::string::npos ? "" : Line.substr(After + 2));
  std::string Skip;
  for (int I = 3; I <= 13; ++I) Fields >> Skip;
  AUser = AKernel = 0;
  Fields >> AUser >> AKernel;
}

// Frames that have reached the caller: two for each step of the scroller.
long long Frames(const TCaller &ACaller) { return 2 * ACaller.View.Steps; }

// Each door on a node of its own, as a board numbers its lines. It waits at its first
// question, asleep, until its caller answers.
pid_t StartDoor(const std::string &ADoor, int ANode, int ADoorFd) {
  const std::string Node = "-N" + std::to_string(ANode);
  const std::string Socket = "-S" + std::to_string(ADoorFd);
  const pid_t Pid = fork();
  if (Pid == 0) {
    BenchStdioToDevNull();
    setpriority(PRIO_PROCESS, 0, 0);  // an ordinary process, whatever the callers run as
    const char *Extra[2] = {nullptr, nullptr};
    int K = 0;
    if (LEAN) Extra[K++] = "-E";
    if (!WATCH) Extra[K++] = "-P";
    execl(ADoor.c_str(), "vantorama", Node.c_str(), Socket.c_str(), Extra[0], Extra[1], static_cast<char *>(nullptr));
    _exit(127);
  }
  close(ADoorFd);
  return Pid;
}

void BM_Nodes(benchmark::State &AState) {
  const std::string Door = BenchDoorPath();
  for (auto _ : AState) {
    const auto Begun = TBenchClock::now();
    auto Since = [&] { return std::chrono::duration<double>(TBenchClock::now() - Begun).count(); };
    TCallers All;
    std::vector<TCaller> &Callers = All.List;
    Callers.resize(static_cast<size_t>(NODES));
    for (size_t I = 0; I < Callers.size(); ++I) {
      TCaller &C = Callers[I];
      int DoorFd = -1;
      if (!BenchLoopbackPair(DoorFd, C.Fd)) {
        AState.SkipWithError("no loopback connection");
        return;
      }
      C.Pid = StartDoor(Door, static_cast<int>(I) + 1, DoorFd);
    }
    Watch(All);
    // The questions answered only once every door is there: doors already in their frames
    // would take the machine from the ones still starting.
    for (TCaller &C : Callers) BenchSendKeys(C.Fd, "nn");
    std::fprintf(stderr, "%d doors started in %.1f s\n", NODES, Since());

    // Every door in its frames before the window opens; a thousand take a while to start.
    auto Deadline = TBenchClock::now() + std::chrono::seconds(60 + NODES / 10);
    auto AllStarted = [&] {
      return std::all_of(Callers.begin(), Callers.end(), [](const TCaller &C) { return Frames(C) >= 5; });
    };
    auto Behind = [&] { return std::count_if(Callers.begin(), Callers.end(), [](const TCaller &C) { return Frames(C) < 5; }); };
    for (auto Tell = TBenchClock::now() + std::chrono::seconds(10); !AllStarted() && TBenchClock::now() < Deadline;) {
      ReadAll(All, 20);
      if (TBenchClock::now() < Tell) continue;
      Tell += std::chrono::seconds(10);
      std::fprintf(stderr, "%ld doors not in their show yet after %.0f s\n", static_cast<long>(Behind()), Since());
    }
    bool Started = AllStarted();
    if (Started) {
      std::fprintf(stderr, "all in their show after %.1f s\n", Since());
      for (TCaller &C : Callers) {
        C.Frames0 = Frames(C);
        C.Cpu0 = BenchCpuNs(C.Pid);
        UserKernelTicks(C.Pid, C.User0, C.Kernel0);
      }
      const long long Self0 = BenchSelfCpuNs();
      const auto T0 = TBenchClock::now();
      while (TBenchClock::now() < T0 + std::chrono::duration<double>(WINDOW_SECONDS)) ReadAll(All, 5);
      // The frames and the CPU as they stand now, before any more is read.
      const double Seconds = std::chrono::duration<double>(TBenchClock::now() - T0).count();
      const long long Self = BenchSelfCpuNs() - Self0;
      std::vector<double> Fps;
      long long DoorCpu = 0, UserTicks = 0, KernelTicks = 0;
      for (TCaller &C : Callers) {
        C.Frames = Frames(C) - C.Frames0;
        C.Cpu = BenchCpuNs(C.Pid) - C.Cpu0;
        UserKernelTicks(C.Pid, C.User, C.Kernel);
        UserTicks += C.User - C.User0;
        KernelTicks += C.Kernel - C.Kernel0;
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
      std::printf("the doors' time: %.0f %% in user space, %.0f %% in the kernel\n",
                  100.0 * static_cast<double>(UserTicks) / static_cast<double>(std::max(1LL, UserTicks + KernelTicks)),
                  100.0 * static_cast<double>(KernelTicks) / static_cast<double>(std::max(1LL, UserTicks + KernelTicks)));
    } else {
      std::printf("%ld of %d doors not in their show after %.0f s\n", static_cast<long>(Behind()), NODES, Since());
    }

    for (TCaller &C : Callers) BenchSendKeys(C.Fd, "q");
    Deadline = TBenchClock::now() + std::chrono::seconds(20);
    size_t Left = Callers.size();
    while (Left > 0 && TBenchClock::now() < Deadline) {
      ReadAll(All, 10, false);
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
    close(All.Epoll);
    if (!Started) {
      AState.SkipWithError(("not every door started its show: " + Door).c_str());
      return;
    }
  }
}
BENCHMARK(BM_Nodes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The callers must keep up with every door however busy the doors keep the machine, or they
// would count frames late: they run before the doors, which start as ordinary processes. They
// take little, so the doors lose little to them. Where that is not allowed, the highest share
// of an ordinary process.
static void PutCallersFirst() {
  sched_param P{};
  P.sched_priority = 1;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &P) == 0) return;
  if (setpriority(PRIO_PROCESS, 0, -20) == 0) std::fprintf(stderr, "callers at nice -20 (no real-time scheduling)\n");
}

// How late this machine wakes an ordinary process from the show's 25 ms sleep, before any
// door runs: every door's frame is that sleep plus its work, so this is the ceiling of one
// door alone, however little its work costs.
static void SleepCeiling() {
  constexpr int SLEEPS = 80;
  std::vector<double> Late;
  for (int I = 0; I < SLEEPS; ++I) {
    const auto T0 = TBenchClock::now();
    const timespec T{0, 25000000};
    ppoll(nullptr, 0, &T, nullptr);
    Late.push_back(std::chrono::duration<double, std::milli>(TBenchClock::now() - T0).count() - 25.0);
  }
  std::sort(Late.begin(), Late.end());
  double Sum = 0;
  for (const double L : Late) Sum += L;
  const double Mean = Sum / SLEEPS;
  std::printf("this machine's 25 ms sleep wakes %.2f ms late on average (median %.2f, worst %.1f): "
              "one door alone at most %.1f fps\n",
              Mean, Late[SLEEPS / 2], Late.back(), 1000.0 / (25.0 + Mean));
}

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure out as it comes
  SleepCeiling();
  PutCallersFirst();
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
