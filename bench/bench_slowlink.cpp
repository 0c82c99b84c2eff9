// A caller behind a slow link (a modem, a WiFi modem, a congested line): the door's side of
// the connection sends at 2,400, 9,600 and 38,400 bits a second, in a network namespace of
// its own (bench/slowlink.sh; root only, skipped with a message otherwise). For each rate,
// the full stream and the lean wire (-E) side by side, for a door handed the caller's socket
// and for a stdio door (-X) on a pty that the board copies to the caller's socket and back,
// as most Linux boards run doors (the kernel then sees nothing of the caller's link; the
// caller's terminal answers cursor-position reports, as most do):
//
//   steps/s   how often the caller's screen shows the top scroller a step further (the show
//             moves it every other frame: 20 steps a second at 40 frames a second);
//   Q to end  after the show has run, the caller presses Q: seconds until the farewell's
//             last byte has reached them.
//
// The door is the vantorama program beside this one, started as a board starts it; the
// caller's screen is an independent emulator (libvterm).
//
//   bench_slowlink [--show=SECONDS] [--only=socket|stdio]     (default: 30 s, both doors)
//   bench_slowlink --inside RATE full|lean socket|stdio SECONDS    one run, inside the namespace
#include <arpa/inet.h>
#include <pty.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "vtshot.h"

namespace {

constexpr int PORT = 2323;
constexpr double GIVE_UP_SECONDS = 90;  // a full stream's farewell may take far longer

// The scroller's text, as demo/topscroll.cpp has it, for finding where it stands.
const std::string &ScrollText() {
  static std::string Text;
  if (Text.empty()) {
    FILE *F = popen(("grep -o '\"[^\"]*\"' " BENCH_SOURCE_DIR "/demo/topscroll.cpp | tr -d '\"\\n'"), "r");
    char Buf[4096];
    size_t N;
    while (F && (N = fread(Buf, 1, sizeof Buf, F)) > 0) Text.append(Buf, N);
    if (F) pclose(F);
    Text += Text;  // wraps around
  }
  return Text;
}

double Since(TBenchClock::time_point AStart) {
  return std::chrono::duration<double>(TBenchClock::now() - AStart).count();
}

// Where the scroller stands on the caller's screen (rows 2 and 3, columns 7 to 72); -1 while
// neither row shows a whole piece of its text.
long ScrollerAt(const TVtScreen &AVt) {
  for (int Row : {2, 3}) {
    const std::string Line = VtRowText(AVt, Row).substr(6, 66);
    if (Line.find_first_not_of(' ') == std::string::npos) continue;
    const size_t At = ScrollText().find(Line);
    if (At != std::string::npos) return static_cast<long>(At);
  }
  return -1;
}

// The board's side of a stdio door: the door on a pty (80x25, as boards size it), what it
// writes copied to the caller's socket with writes that wait, as a board's relay does, and
// what the caller sends copied into the pty. Ends with the door.
void Relay(int ASocket, bool ALean) {
  char Folder[] = "/tmp/slowlinkXXXXXX";
  if (!mkdtemp(Folder)) _exit(1);
  const std::string Drop = std::string(Folder) + "/door32.sys";
  FILE *F = std::fopen(Drop.c_str(), "w");
  if (!F) _exit(1);
  std::fputs("0\r\n-1\r\n38400\r\nBoard\r\n5\r\nA B\r\nAB\r\n30\r\n45\r\n1\r\n1\r\n", F);
  std::fclose(F);
  winsize Size{25, 80, 0, 0};
  int Master = -1;
  const pid_t Door = forkpty(&Master, nullptr, nullptr, &Size);
  if (Door == 0) {
    const int Null = open("/dev/null", O_WRONLY);
    dup2(Null, 2);
    const std::string D = "-D" + Drop;
    execl(BenchDoorPath().c_str(), "vantorama", D.c_str(), "-X", ALean ? "-E" : nullptr, static_cast<char *>(nullptr));
    _exit(127);
  }
  char Buf[4096];
  for (;;) {
    pollfd P[2] = {{Master, POLLIN, 0}, {ASocket, POLLIN, 0}};
    if (poll(P, 2, -1) < 0) continue;
    if (P[0].revents) {
      const ssize_t N = read(Master, Buf, sizeof Buf);
      if (N <= 0) break;  // the door has ended
      for (ssize_t Done = 0; Done < N;) {
        const ssize_t W = send(ASocket, Buf + Done, static_cast<size_t>(N - Done), MSG_NOSIGNAL);
        if (W <= 0) break;
        Done += W;
      }
    }
    if (P[1].revents) {
      const ssize_t N = recv(ASocket, Buf, sizeof Buf, 0);
      if (N <= 0 || write(Master, Buf, static_cast<size_t>(N)) != N) break;
    }
  }
  kill(Door, SIGKILL);
  waitpid(Door, nullptr, 0);
  unlink(Drop.c_str());
  rmdir(Folder);
  _exit(0);
}

int Inside(int ARate, bool ALean, bool AStdio, double AShow) {
  const int L = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int On = 1;
  setsockopt(L, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(PORT);
  if (bind(L, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0 || listen(L, 1) != 0) return 1;
  const int Caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(Caller, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) return 1;
  // Keys and answers go at once, as interactive terminals send them: with Nagle's wait, a
  // key typed after an answer waits for its acknowledgement, which queues behind the
  // door's bytes on the slow side.
  setsockopt(Caller, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  const int Door = accept(L, nullptr, nullptr);  // its bytes leave the board's port: the slow way
  close(L);

  const pid_t Pid = fork();
  if (Pid == 0 && AStdio) Relay(Door, ALean);
  if (Pid == 0) {
    BenchStdioToDevNull();
    const std::string Socket = "-S" + std::to_string(Door);
    execl(BenchDoorPath().c_str(), "vantorama", "-N1", Socket.c_str(), ALean ? "-E" : nullptr,
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(Door);
  BenchSendKeys(Caller, "nn");

  TVtScreen Vt(80, 25, false);
  TTelnetData Telnet;
  const auto Start = TBenchClock::now();
  long Last = -1;
  long Steps = 0;
  double CountFrom = AShow / 3;  // past the start-up and the backdrop
  long StepsAtCount = -1;
  bool Asked = false;
  TBenchClock::time_point AskedAt{}, LastByte{};
  std::string SinceQ;
  bool Farewell = false;
  for (;;) {
    pollfd P{Caller, POLLIN, 0};
    if (poll(&P, 1, 20) > 0) {
      char Buf[65536];
      const ssize_t N = recv(Caller, Buf, sizeof Buf, 0);
      if (N <= 0) break;
      const auto Now = TBenchClock::now();
      const std::string_view Got(Buf, static_cast<size_t>(N));
      const std::string Data = AStdio ? std::string(Got) : Telnet.Take(Got);  // no telnet through the pty
      VtFeed(Vt, Data);
      BenchSendKeys(Caller, VtReplies(Vt));  // the caller's terminal answers where it is asked
      const long At = ScrollerAt(Vt);
      if (At >= 0 && At != Last) {
        ++Steps;
        Last = At;
      }
      if (Asked) {
        SinceQ += Data;
        if (SinceQ.find("BBS...") != std::string::npos) Farewell = true;
        LastByte = Now;
      }
    }
    const double T = Since(Start);
    if (StepsAtCount < 0 && T >= CountFrom) StepsAtCount = Steps;
    if (!Asked && T >= AShow) {
      Asked = true;
      AskedAt = TBenchClock::now();
      BenchSendKeys(Caller, "q");
      std::printf("%6d bps %-6s %-4s  steps/s %5.2f", ARate, AStdio ? "stdio" : "socket", ALean ? "lean" : "full",
                  static_cast<double>(Steps - StepsAtCount) / (T - CountFrom));
      std::fflush(stdout);
    }
    // The farewell is whole once the line has been quiet a while (the door waits a second
    // before it ends).
    if (Farewell && Since(LastByte) > 0.5) break;
    if (Asked && Since(AskedAt) > GIVE_UP_SECONDS) break;
  }
  if (Farewell) {
    std::printf("   Q to end %6.2f s\n", std::chrono::duration<double>(LastByte - AskedAt).count());
  } else {
    std::printf("   Q to end > %.0f s\n", GIVE_UP_SECONDS);
  }
  BenchKill(Pid);
  close(Caller);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 6 && std::strcmp(argv[1], "--inside") == 0)
    return Inside(std::atoi(argv[2]), std::strcmp(argv[3], "lean") == 0, std::strcmp(argv[4], "stdio") == 0, std::atof(argv[5]));
  const char *Only = nullptr;  // --only=socket or --only=stdio
  double Show = 30;
  for (int I = 1; I < argc; ++I) {
    if (std::strncmp(argv[I], "--show=", 7) == 0) Show = std::atof(argv[I] + 7);
    if (std::strncmp(argv[I], "--only=", 7) == 0) Only = argv[I] + 7;
  }
  char Self[4096];
  const ssize_t N = readlink("/proc/self/exe", Self, sizeof Self - 1);
  if (N <= 0) return 1;
  Self[N] = 0;
  std::printf("callers behind a slow link, %.0f s of show each, then Q\n", Show);
  std::fflush(stdout);
  for (int Rate : {2400, 9600, 38400}) {
    for (const char *Door : {"socket", "stdio"}) {
      if (Only && std::strcmp(Only, Door) != 0) continue;
      for (const char *Way : {"full", "lean"}) {
        const std::string Command = std::string(BENCH_SOURCE_DIR "/bench/slowlink.sh ") + std::to_string(Rate) + " " +
                                    std::to_string(PORT) + " " + Self + " --inside " + std::to_string(Rate) + " " +
                                    Way + " " + Door + " " + std::to_string(Show);
        const int Status = std::system(Command.c_str());
        if (WIFEXITED(Status) && WEXITSTATUS(Status) == 77) return 0;  // skipped: said why
      }
    }
  }
  return 0;
}
