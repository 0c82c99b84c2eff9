// Doors that know each other, at the size of a busy board.
//
// BM_Chat: 50 party-line doors (the partyline program beside this one), each with its own
// caller on loopback TCP, all on one board. One caller after another types a line, 25 lines
// a second in all; for each line, the time from the caller's Enter leaving this program to
// the line reaching each of the 49 other callers' sockets. That is more than the node's send
// alone: it counts the sending door reading the keys, and the receiving door writing the
// line to its caller.
//
// BM_SharedWrites: 50 nodes write the shared database at once, each a counter and a row per
// transaction: every write kept, no failure ("database is locked") reaching a door.
//
// BM_KilledWriter: a door writing the shared database is killed (SIGKILL) at a random moment,
// twenty times: every write it had been told was committed is there, and the database opens
// clean each time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "doorkit/multinode.h"

namespace {

namespace fs = std::filesystem;

constexpr int NODES = 50;

std::string PartyLinePath() {
  const std::string Door = BenchDoorPath();
  return Door.substr(0, Door.rfind('/')) + "/partyline";
}

// A folder of its own under /tmp, gone with everything in it at the end.
struct TFolder {
  std::string Path;
  TFolder() {
    char Name[] = "/tmp/bench-multinode-XXXXXX";
    Path = mkdtemp(Name);
  }
  ~TFolder() { fs::remove_all(Path); }
};

double Percentile(std::vector<double> AValues, double AP) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  return AValues[std::min(AValues.size() - 1, static_cast<size_t>(AP * static_cast<double>(AValues.size())))];
}

struct TCaller {
  int Fd = -1;
  pid_t Pid = -1;
  std::string Seen;  // what came since the last look, less what was looked at
  bool In = false;
};

void BM_Chat(benchmark::State &AState) {
  const std::string Door = PartyLinePath();
  for (auto _ : AState) {
    TFolder Data, Runtime;
    chmod(Runtime.Path.c_str(), 0700);
    std::vector<TCaller> Callers(NODES);
    for (int I = 0; I < NODES; ++I) {
      int DoorFd = -1;
      if (!BenchLoopbackPair(DoorFd, Callers[I].Fd)) {
        AState.SkipWithError("no loopback connection");
        return;
      }
      const std::string Drop = Data.Path + "/node" + std::to_string(I + 1);
      fs::create_directories(Drop);
      std::FILE *F = std::fopen((Drop + "/DOOR32.SYS").c_str(), "w");
      std::fprintf(F, "2\n%d\n38400\nBench BBS\n1\nCaller %d\nc%d\n100\n60\n1\n%d\n", DoorFd, I + 1, I + 1, I + 1);
      std::fclose(F);
      const pid_t Pid = fork();
      if (Pid == 0) {
        BenchStdioToDevNull();
        setenv("XDG_RUNTIME_DIR", Runtime.Path.c_str(), 1);
        if (chdir(Data.Path.c_str()) != 0) _exit(126);
        const std::string Arg = "-D" + Drop + "/DOOR32.SYS";
        execl(Door.c_str(), "partyline", Arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
      }
      close(DoorFd);
      Callers[I].Pid = Pid;
    }
    auto ReadAll = [&](int ATimeoutMs, const std::function<void(size_t)> &AOnData) {
      std::vector<pollfd> P;
      for (const TCaller &C : Callers) P.push_back({C.Fd, POLLIN, 0});
      if (poll(P.data(), P.size(), ATimeoutMs) <= 0) return;
      char Buf[65536];
      for (size_t I = 0; I < P.size(); ++I) {
        if (!P[I].revents) continue;
        const ssize_t N = recv(Callers[I].Fd, Buf, sizeof Buf, MSG_DONTWAIT);
        if (N <= 0) continue;
        Callers[I].Seen.append(Buf, static_cast<size_t>(N));
        AOnData(I);
      }
    };
    // Everyone in, and the joins settled.
    auto Deadline = TBenchClock::now() + std::chrono::seconds(60);
    auto AllIn = [&] { return std::all_of(Callers.begin(), Callers.end(), [](const TCaller &C) { return C.In; }); };
    while (!AllIn() && TBenchClock::now() < Deadline)
      ReadAll(20, [&](size_t I) { Callers[I].In = Callers[I].In || Callers[I].Seen.find("/quit to leave") != std::string::npos; });
    if (!AllIn()) {
      for (TCaller &C : Callers) BenchKill(C.Pid);
      AState.SkipWithError(("not every door came in: " + Door).c_str());
      return;
    }
    for (auto Quiet = TBenchClock::now() + std::chrono::seconds(2); TBenchClock::now() < Quiet;) ReadAll(20, [](size_t) {});
    for (TCaller &C : Callers) C.Seen.clear();

    // The lines: "L<number>Z", one every 40 ms from the callers in turn.
    constexpr int LINES = 250;
    std::vector<TBenchClock::time_point> Sent(LINES);
    std::vector<double> Ms;
    std::map<std::pair<size_t, int>, bool> Got;
    auto Look = [&](size_t I) {
      std::string &S = Callers[I].Seen;
      size_t At = 0;
      for (;;) {
        const size_t L = S.find('L', At);
        if (L == std::string::npos) break;
        size_t E = L + 1;
        while (E < S.size() && S[E] >= '0' && S[E] <= '9') ++E;
        if (E >= S.size()) {
          At = L;  // may be cut: wait for the rest
          break;
        }
        if (S[E] == 'Z' && E > L + 1) {
          const int Line = std::atoi(S.c_str() + L + 1);
          if (Line >= 0 && Line < LINES && static_cast<int>(I) != Line % NODES && !Got[{I, Line}]) {
            Got[{I, Line}] = true;
            Ms.push_back(std::chrono::duration<double, std::milli>(TBenchClock::now() - Sent[Line]).count());
          }
        }
        At = E;
      }
      S.erase(0, At);
    };
    const auto T0 = TBenchClock::now();
    for (int Line = 0; Line < LINES; ++Line) {
      const auto Due = T0 + std::chrono::milliseconds(40 * Line);
      while (TBenchClock::now() < Due)
        ReadAll(static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(Due - TBenchClock::now()).count())),
                Look);
      Sent[Line] = TBenchClock::now();
      BenchSendKeys(Callers[Line % NODES].Fd, "L" + std::to_string(Line) + "Z\r");
    }
    for (auto End = TBenchClock::now() + std::chrono::seconds(5);
         TBenchClock::now() < End && Ms.size() < static_cast<size_t>(LINES * (NODES - 1));)
      ReadAll(20, Look);

    const double Expected = LINES * (NODES - 1);
    AState.counters["median_ms"] = Percentile(Ms, 0.5);
    AState.counters["p99_ms"] = Percentile(Ms, 0.99);
    AState.counters["delivered"] = static_cast<double>(Ms.size()) / Expected;
    std::printf("chat: %d nodes, %d lines at 25 a second, %zu of %.0f deliveries; Enter to the other caller's socket: "
                "median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n",
                NODES, LINES, Ms.size(), Expected, Percentile(Ms, 0.5), Percentile(Ms, 0.99), Percentile(Ms, 1.0));
    for (TCaller &C : Callers) BenchSendKeys(C.Fd, "/quit\r");
    for (auto End = TBenchClock::now() + std::chrono::seconds(20); TBenchClock::now() < End;) {
      ReadAll(10, [&](size_t I) { Callers[I].Seen.clear(); });
      bool Left = false;
      for (TCaller &C : Callers) {
        if (C.Pid > 0 && waitpid(C.Pid, nullptr, WNOHANG) == C.Pid) C.Pid = -1;
        Left = Left || C.Pid > 0;
      }
      if (!Left) break;
    }
    for (TCaller &C : Callers) {
      if (C.Pid > 0) BenchKill(C.Pid);
      close(C.Fd);
    }
  }
}
BENCHMARK(BM_Chat)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SharedWrites(benchmark::State &AState) {
  constexpr int WRITES = 40;
  for (auto _ : AState) {
    TFolder Data;
    const std::string File = Data.Path + "/shared.db";
    if (!MultiDataOpen(File) || !MultiDataExec("CREATE TABLE log (node INTEGER, n INTEGER)")) {
      AState.SkipWithError(MultiDataError().c_str());
      return;
    }
    MultiDataClose();
    // Each node reports its failures and its transactions' times through a pipe.
    int Pipe[2];
    if (pipe(Pipe) != 0) return;
    const auto T0 = TBenchClock::now();
    std::vector<pid_t> Pids;
    for (int Node = 0; Node < NODES; ++Node) {
      const pid_t P = fork();
      if (P == 0) {
        close(Pipe[0]);
        std::vector<float> Out{0};  // failures, then each transaction's milliseconds
        bool Locked = false;
        if (!MultiDataOpen(File)) Out[0] = WRITES;
        for (int I = 0; I < WRITES && Out[0] == 0; ++I) {
          const auto S = TBenchClock::now();
          const bool Ok = MultiDataExec("INSERT INTO log VALUES (?, ?)", {std::to_string(Node), std::to_string(I)}) &&
                          MultiDataAdd("hits", 1) > 0;
          Out.push_back(std::chrono::duration<float, std::milli>(TBenchClock::now() - S).count());
          if (!Ok) {
            Out[0] += 1;
            Locked = Locked || MultiDataError().find("locked") != std::string::npos;
          }
        }
        Out.resize(WRITES + 1, 0);
        if (Locked) Out[0] += 1000;
        _exit(write(Pipe[1], Out.data(), Out.size() * sizeof(float)) > 0 ? 0 : 1);
      }
      Pids.push_back(P);
    }
    close(Pipe[1]);
    std::vector<double> Ms;
    double Failures = 0;
    std::vector<float> In(WRITES + 1);
    for (int Node = 0; Node < NODES; ++Node) {
      if (read(Pipe[0], In.data(), In.size() * sizeof(float)) != static_cast<ssize_t>(In.size() * sizeof(float))) {
        Failures += WRITES;
        continue;
      }
      Failures += In[0];
      Ms.insert(Ms.end(), In.begin() + 1, In.end());
    }
    for (pid_t P : Pids) waitpid(P, nullptr, 0);
    close(Pipe[0]);
    const double Seconds = std::chrono::duration<double>(TBenchClock::now() - T0).count();
    MultiDataOpen(File);
    const std::string Hits = MultiDataGet("hits");
    const std::string Rows = MultiDataQuery("SELECT count(*) FROM log")[0][0];
    MultiDataClose();
    AState.counters["failures"] = Failures;
    AState.counters["median_ms"] = Percentile(Ms, 0.5);
    AState.counters["p99_ms"] = Percentile(Ms, 0.99);
    std::printf("shared data: %d nodes x %d writes at once in %.2f s; counter %s and rows %s of %d; failures %.0f "
                "(1000 and more: 'locked' reached a door); a write (two transactions): median %.1f ms, 99th "
                "percentile %.1f ms, worst %.1f ms\n",
                NODES, WRITES, Seconds, Hits.c_str(), Rows.c_str(), NODES * WRITES, Failures, Percentile(Ms, 0.5),
                Percentile(Ms, 0.99), Percentile(Ms, 1.0));
  }
}
BENCHMARK(BM_SharedWrites)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_KilledWriter(benchmark::State &AState) {
  constexpr int KILLS = 20;
  std::mt19937 Random(7);
  for (auto _ : AState) {
    TFolder Data;
    const std::string File = Data.Path + "/shared.db";
    MultiDataOpen(File);
    MultiDataExec("CREATE TABLE t (n INTEGER)");
    MultiDataClose();
    int Lost = 0, Unclean = 0, Committed = 0;
    for (int Kill = 0; Kill < KILLS; ++Kill) {
      int Pipe[2];
      if (pipe(Pipe) != 0) return;
      const pid_t P = fork();
      if (P == 0) {
        close(Pipe[0]);
        if (!MultiDataOpen(File)) _exit(1);
        for (int32_t N = 0;; ++N) {
          // Every other write in a transaction of many rows, killed or not.
          const bool Ok = N % 2 ? MultiDataExec("INSERT INTO t SELECT ? FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION "
                                                "ALL SELECT i + 1 FROM c WHERE i < 200) SELECT i FROM c)",
                                                {std::to_string(Kill * 1000000 + N)})
                                : MultiDataExec("INSERT INTO t VALUES (?)", {std::to_string(Kill * 1000000 + N)});
          if (Ok && write(Pipe[1], &N, sizeof N) != sizeof N) _exit(2);
        }
      }
      close(Pipe[1]);
      usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(20000, 120000)(Random)));
      BenchKill(P);
      int32_t Last = -1;
      for (int32_t N; read(Pipe[0], &N, sizeof N) == sizeof N;) Last = N;
      close(Pipe[0]);
      if (!MultiDataOpen(File)) {
        ++Unclean;
        continue;
      }
      Unclean += MultiDataQuery("PRAGMA integrity_check")[0][0] != "ok";
      const auto Rows = MultiDataQuery("SELECT count(DISTINCT n) FROM t WHERE n >= ? AND n < ?",
                                       {std::to_string(Kill * 1000000), std::to_string(Kill * 1000000 + Last + 1)});
      const int Kept = Rows.empty() ? 0 : std::atoi(Rows[0][0].c_str());
      Lost += Last + 1 - Kept;
      Committed += Last + 1;
      MultiDataClose();
    }
    AState.counters["lost"] = Lost;
    AState.counters["unclean"] = Unclean;
    std::printf("killed writer: %d kills, %d writes confirmed, %d of them lost, %d opens not clean\n", KILLS, Committed,
                Lost, Unclean);
  }
}
BENCHMARK(BM_KilledWriter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
