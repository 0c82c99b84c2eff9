// The test kit: a board and a caller around a door under test. The caller's screen is
// this program's own copy of the kit's console, painted by the kit's ANSI interpreter.
#include "doorkit/testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ansi_internal.h"
#include "console_internal.h"
#include "cp437.h"
#include "crt2_internal.h"
#include "doorkit/ansi.h"
#include "doorkit/stringutils.h"
#include "watch_wire.h"

namespace {

using TClock = std::chrono::steady_clock;

int MsLeft(TClock::time_point ADeadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  return Left > 0 ? static_cast<int>(Left) : 0;
}

void CloseFd(int &AFd) {
  if (AFd >= 0) close(AFd);
  AFd = -1;
}

bool SendAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    const ssize_t N = AFd >= 0 ? send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL) : -1;
    if (N < 0 && errno == ENOTSOCK) return write(AFd, AData.data(), AData.size()) == static_cast<ssize_t>(AData.size());
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    AData.remove_prefix(static_cast<size_t>(N));
  }
  return true;
}

// Two ends of a loopback TCP connection: ABoard is the accepted one, as a listener gives it.
bool TcpPair(int &ABoard, int &ACaller) {
  const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof(Addr);
  bool Ok = Listener >= 0 && bind(Listener, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) == 0 &&
            listen(Listener, 1) == 0 && getsockname(Listener, reinterpret_cast<sockaddr *>(&Addr), &Len) == 0;
  ACaller = Ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  Ok = Ok && ACaller >= 0 && connect(ACaller, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) == 0;
  ABoard = Ok ? accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (Listener >= 0) close(Listener);
  return ABoard >= 0;
}

// The caller's terminal is the kit's console in this program. A BBS terminal plays the music
// and draws the picture apart from the text, as the kit's interpreter leaves them out.
void Paint(std::string_view ABytes) { AnsiWrite(ABytes); }

// A UTF-8 terminal's characters back as CP437 bytes; what CP437 lacks shows as '?'.
std::string FromUtf8(TUtf8Decoder &ADecoder, std::string_view ABytes) {
  std::string Text;
  for (const char Ch : ABytes) {
    const int32_t Code = Utf8Feed(ADecoder, static_cast<uint8_t>(Ch));
    if (Code == UTF8_MORE || Code == UTF8_INVALID) continue;
    const int Byte = Code < 0x80 ? Code : Cp437FromUnicode(static_cast<uint32_t>(Code));
    Text += static_cast<char>(Byte < 0 ? '?' : Byte);
  }
  return Text;
}

// What the kit keeps of a run beside the run itself.
struct TRunState {
  bool Utf8 = false;        // the door's terminal takes UTF-8: read back to CP437
  TUtf8Decoder Decoder;
  int BoardFlags = 0;       // the caller's socket's flags as the board left them
  std::string SlavePath;    // the door's terminal, for how much of the typing it read
  bool WantSysop = false;   // the sysop's screen was asked for: watch the node
  int WatchFd = -1;
  bool WatchRefused = false;
  TWatchReader Reader;
  TConsoleCell Sysop[CONSOLE_ROWS][CONSOLE_COLS] = {};
};
std::map<const TDoorTestRun *, TRunState> gRuns;

// The run whose caller's screen the kit's console holds, and how much of what it received
// is painted there.
const TDoorTestRun *gShown = nullptr;
size_t gPainted = 0;

// Brings the console to ARun's caller's screen: another run's screen is painted afresh from
// all that run received.
void Show(const TDoorTestRun &ARun) {
  if (gShown != &ARun) {
    ConsoleReset();
    AnsiReset();
    Crt2Reset();
    gShown = &ARun;
    gPainted = 0;
  }
  if (gPainted < ARun.Received.size()) Paint(std::string_view(ARun.Received).substr(gPainted));
  gPainted = ARun.Received.size();
}

// The node's socket of the sysop's view, once the door listens there.
void WatchConnect(const TDoorTestRun &ARun, TRunState &AState) {
  if (AState.WatchFd >= 0 || AState.WatchRefused || ARun.RuntimeFolder.empty() || ARun.Node <= 0) return;
  const std::string Path = ARun.RuntimeFolder + "/doorkit/" + WatchSocketName(ARun.Node);
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  if (Path.size() >= sizeof(Addr.sun_path)) return;
  std::memcpy(Addr.sun_path, Path.c_str(), Path.size() + 1);
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return;
  if (connect(Fd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0) {
    close(Fd);
    return;
  }
  std::string Attach;
  WatchPut(Attach, WATCH_ATTACH, "");
  if (!SendAll(Fd, Attach)) {
    close(Fd);
    return;
  }
  AState.WatchFd = Fd;
  AState.Reader = TWatchReader{};
}

void WatchRead(TRunState &AState) {
  char Buf[16384];
  const ssize_t N = recv(AState.WatchFd, Buf, sizeof(Buf), MSG_DONTWAIT);
  if (N == 0 || (N < 0 && errno != EAGAIN && errno != EINTR)) {
    CloseFd(AState.WatchFd);  // the door ended: the last screen stays
    return;
  }
  if (N < 0) return;
  WatchFeed(AState.Reader, std::string_view(Buf, static_cast<size_t>(N)));
  uint8_t Type = 0;
  std::string_view Payload;
  int Got = 0;
  while ((Got = WatchTake(AState.Reader, Type, Payload)) == 1) {
    int Y = 0;
    TConsoleCell Row[CONSOLE_COLS];
    if (Type == WATCH_ROW && WatchGetRow(Payload, Y, Row)) std::copy(Row, Row + CONSOLE_COLS, AState.Sysop[Y - 1]);
    if (Type == WATCH_REFUSED) AState.WatchRefused = true;
  }
  if (Got < 0 || AState.WatchRefused) CloseFd(AState.WatchFd);
}

// Reads what the door wrote on its terminal and sent the caller, for one run whose poll
// entries are AFds (terminal, caller).
void ReadRun(TDoorTestRun &ARun, TRunState &AState, const pollfd *AFds) {
  char Buf[65536];
  const bool Stdio = ARun.CallerFd < 0;
  if (AFds[0].fd >= 0 && (AFds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    const ssize_t N = read(ARun.TerminalFd, Buf, sizeof(Buf));
    if (N > 0) {
      ARun.Terminal.append(Buf, static_cast<size_t>(N));
      const std::string_view Got(Buf, static_cast<size_t>(N));
      if (Stdio) ARun.Received += AState.Utf8 ? FromUtf8(AState.Decoder, Got) : std::string(Got);
    } else if (N == 0 || (errno != EINTR && errno != EAGAIN)) {
      CloseFd(ARun.TerminalFd);  // the door and all it started are gone
    }
  }
  if (AFds[1].fd >= 0 && (AFds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
    const ssize_t N = recv(ARun.CallerFd, Buf, sizeof(Buf), MSG_DONTWAIT);
    if (N > 0) ARun.Received += DoorTestTelnetData(ARun.TelnetState, std::string_view(Buf, static_cast<size_t>(N)));
    if (N == 0 || (N < 0 && errno != EAGAIN && errno != EINTR)) ARun.CallerClosed = true;
  }
  if (AFds[2].fd >= 0 && AFds[2].revents) WatchRead(AState);
}

// One look at every run's caller, terminal and sysop's view, waiting up to AMs for any.
void PumpOnce(int AMs) {
  std::vector<pollfd> P;
  std::vector<std::pair<TDoorTestRun *, TRunState *>> Runs;
  for (auto &[Run, State] : gRuns) {
    TDoorTestRun &R = *const_cast<TDoorTestRun *>(Run);
    if (State.WantSysop) WatchConnect(R, State);
    // A closed connection stays readable: it is not looked at again.
    P.push_back({R.TerminalFd, POLLIN, 0});
    P.push_back({R.CallerClosed ? -1 : R.CallerFd, POLLIN, 0});
    P.push_back({State.WatchFd, POLLIN, 0});
    Runs.emplace_back(&R, &State);
  }
  if (poll(P.data(), P.size(), AMs) <= 0) return;
  for (size_t I = 0; I < Runs.size(); I++) ReadRun(*Runs[I].first, *Runs[I].second, &P[3 * I]);
}

// Reads on until APred holds, ARun's door and caller are both gone, or ATimeoutMs pass.
bool PumpUntil(TDoorTestRun &ARun, const std::function<bool()> &APred, int ATimeoutMs) {
  const auto Deadline = TClock::now() + std::chrono::milliseconds(std::max(ATimeoutMs, 0));
  for (;;) {
    Show(ARun);
    if (APred()) return true;
    const int Left = MsLeft(Deadline);
    if (Left <= 0) return false;
    if ((ARun.CallerFd < 0 || ARun.CallerClosed) && ARun.TerminalFd < 0) {
      const auto It = gRuns.find(&ARun);
      if (It == gRuns.end() || It->second.WatchFd < 0) return false;
    }
    PumpOnce(std::min(Left, 50));
  }
}

void Reap(TDoorTestRun &ARun, bool AWait) {
  if (ARun.Pid > 0 && waitpid(ARun.Pid, &ARun.Status, AWait ? 0 : WNOHANG) == ARun.Pid) {
    ARun.Pid = -1;
    ARun.Ended = true;
  }
}

std::string Num(int64_t AValue) { return std::to_string(AValue); }

// The caller's full name split as the formats with first and last name lines want it.
std::string FirstName(const std::string &AName) { return AName.substr(0, AName.find(' ')); }
std::string LastName(const std::string &AName) {
  const size_t Blank = AName.find(' ');
  return Blank == std::string::npos ? "" : AName.substr(Blank + 1);
}

// The lines of each format, as the boards that write it fill them (CR LF ends).
std::string DropText(const std::string &AName, const TDoorDropInfo &D) {
  const std::string Upper = UpperCase(AName);
  const bool Ansi = D.Emulation == etANSI;
  const int32_t Minutes = D.MaxSeconds / 60;
  std::vector<std::string> L;
  if (Upper == "DOOR32.SYS") {
    L = {Num(D.ComType), Num(D.ComNum), Num(D.Baud), "Test Board", Num(int64_t{D.RecPos} + 1), D.RealName, D.Alias,
         Num(D.Access), Num(Minutes), Ansi ? "1" : "0", Num(D.Node)};
  } else if (Upper == "DOOR.SYS") {
    L.assign(52, "");
    L[0] = D.ComType == 1 ? "COM" + Num(D.ComNum) + ":" : "COM0:";
    L[1] = Num(D.Baud);
    L[3] = Num(D.Node);
    L[4] = Num(D.Baud);
    L[9] = D.RealName;
    L[14] = Num(D.Access);
    L[17] = Num(D.MaxSeconds);
    L[18] = Num(Minutes);
    L[19] = Ansi ? "GR" : "NG";
    L[25] = Num(int64_t{D.RecPos} + 1);
    L[35] = D.Alias;
  } else if (Upper.starts_with("DORINFO")) {
    // No alias line: the first name is the handle.
    L = {"Test Board", "Sysop", "", D.ComType == 1 ? "COM" + Num(D.ComNum) : "COM0", Num(D.Baud) + " BAUD,N,8,1", "0",
         FirstName(D.RealName), LastName(D.RealName), "Anytown", Ansi ? "1" : "0", Num(D.Access), Num(Minutes), "-1"};
  } else if (Upper == "CHAIN.TXT") {
    L = {Num(int64_t{D.RecPos} + 1), D.Alias, D.RealName, "", "30", "M", "      0.00", "01/01/26", "80", "25",
         Num(D.Access), "0", "0", Ansi ? "1" : "0", "1", Num(D.MaxSeconds) + ".00", "gfiles", "data", "log.txt",
         Num(D.Baud), "0", "Test Board", "Sysop", "0", "0", "0", "0", "0", "0", "8N1", Num(D.Baud), "0"};
  } else if (Upper == "DOORFILE.SR") {
    L = {D.Alias, Ansi ? "1" : "0", "1", "25", Num(D.Baud), "0", Num(Minutes), D.RealName};
  } else if (Upper == "SFDOORS.DAT") {
    L = {Num(int64_t{D.RecPos} + 1), D.RealName, "", FirstName(D.RealName), Num(D.Baud), "0", Num(Minutes), "43200",
         "/bbs", Ansi ? "TRUE" : "FALSE", Num(D.Access), "0", "0", Num(Minutes), "43200", "0", "FALSE", "FALSE",
         "FALSE", Num(D.Baud), "FALSE", "1", "1", Num(D.Node)};
  } else if (Upper == "CALLINFO.BBS") {
    L = {D.RealName, "0", "Anytown", Num(D.Access), Num(Minutes), Ansi ? "COLOR" : "MONO", "", Num(int64_t{D.RecPos} + 1),
         "0", "12:00", "12:00 01/01/26", "A", "0", "0", "0", "0", "555-0100", "01/01/26 12:00", "EXPERT", "Z",
         "01/01/26", "1", "25", "0", "0", "0", "8", "REMOTE", "COM0", "01/01/90", Num(D.Baud), "TRUE",
         "Normal Connection", "01/01/26 12:00", Num(D.Node), "1"};
  } else if (Upper == "TRIBBS.SYS") {
    L = {Num(int64_t{D.RecPos} + 1), D.RealName, "", Num(D.Access), "Y", Ansi ? "Y" : "N", Num(Minutes), "555-0100",
         "Anytown", "01/01/90", Num(D.Node), "1", Num(D.Baud), "0", "Y", "Y", "Test Board", "Sysop", D.Alias};
  } else if (Upper.starts_with("INFO.")) {
    L = {Num(D.RecPos), Ansi ? "3" : "0", "", "FAIRY NO", Num(Minutes), D.Alias, FirstName(D.RealName),
         LastName(D.RealName), Num(D.ComNum), Num(D.Baud), "", D.ComType == 2 ? "TELNET" : D.ComType == 0 ? "LOCAL" : "COM",
         "", ""};
  } else {
    return {};
  }
  std::string Text;
  for (const std::string &Line : L) Text += Line + "\r\n";
  return Text;
}

}  // namespace

std::string DoorTestTelnetData(int &AState, std::string_view ABytes) {
  std::string Show;
  for (char Ch : ABytes) {
    const uint8_t B = static_cast<uint8_t>(Ch);
    switch (AState) {
      case 0: if (B == 0xFF) AState = 1; else Show += Ch; break;
      case 1:  // after IAC
        if (B == 0xFF) { Show += Ch; AState = 0; }
        else if (B == 0xFA) AState = 3;  // SB
        else if (B >= 0xFB) AState = 2;  // WILL, WONT, DO, DONT
        else AState = 0;
        break;
      case 2: AState = 0; break;  // the option
      case 3: if (B == 0xFF) AState = 4; break;
      default: AState = B == 0xF0 ? 0 : 3; break;  // SE ends the subnegotiation
    }
  }
  return Show;
}

std::string DoorTestWriteDropFile(const std::string &AFolder, const std::string &AName, const TDoorDropInfo &AInfo) {
  const std::string Text = DropText(AName, AInfo);
  if (Text.empty()) return {};
  const std::string Path = AFolder + "/" + AName;
  FILE *F = std::fopen(Path.c_str(), "wb");
  if (!F) return {};
  const bool Ok = std::fwrite(Text.data(), 1, Text.size(), F) == Text.size();
  return std::fclose(F) == 0 && Ok ? Path : std::string();
}

namespace {

// A fresh folder under $TMPDIR (0700), empty on failure.
std::string MakeFolder(const char *AName) {
  const char *Base = std::getenv("TMPDIR");
  std::string Folder = std::string(Base && *Base ? Base : "/tmp") + "/" + AName + "-XXXXXX";
  return mkdtemp(Folder.data()) ? Folder : std::string();
}

void RemoveBoard(TDoorTestBoard &ABoard) {
  if (ABoard.Folder.empty()) return;
  std::error_code Ignored;
  std::filesystem::remove_all(ABoard.Folder, Ignored);
  ABoard.Folder.clear();
  ABoard.RuntimeFolder.clear();
  ABoard.DoorFolder.clear();
  ABoard.NextNode = 1;
}

bool MakeBoard(TDoorTestBoard &ABoard) {
  if (!ABoard.Folder.empty()) return true;
  const std::string Folder = MakeFolder("doorboard");
  if (Folder.empty()) return false;
  ABoard.Folder = Folder;
  ABoard.RuntimeFolder = Folder + "/run";
  ABoard.DoorFolder = Folder + "/door";
  return mkdir(ABoard.RuntimeFolder.c_str(), 0700) == 0 && mkdir(ABoard.DoorFolder.c_str(), 0700) == 0;
}

// In the door's process, before exec: a board hands over the standard handles and the
// caller's socket (AKeep), and nothing of its own; AReport closes itself at exec.
void KeepOnlyHandedOver(int AKeep, int AReport) {
  unsigned From = 3;
  for (const int Fd : {std::min(AKeep, AReport), std::max(AKeep, AReport)}) {
    if (Fd < static_cast<int>(From)) continue;
    if (Fd > static_cast<int>(From)) close_range(From, static_cast<unsigned>(Fd) - 1, 0);
    From = static_cast<unsigned>(Fd) + 1;
  }
  close_range(From, ~0U, 0);
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  for (int S = 1; S < NSIG; S++) signal(S, SIG_DFL);
}

// Whether the door has read every byte written to its terminal: looking at the terminal
// from its own side first moves what is on the way into what can be read.
bool TerminalRead(const std::string &ASlavePath) {
  if (ASlavePath.empty()) return true;
  const int Fd = open(ASlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) return true;  // the door is gone
  pollfd P{Fd, POLLIN, 0};
  int Waiting = 0;
  const bool Read = poll(&P, 1, 0) <= 0 || !(P.revents & POLLIN) || (ioctl(Fd, FIONREAD, &Waiting) == 0 && Waiting == 0);
  close(Fd);
  return Read;
}

// Whether the door has read every byte the caller sent: the board's descriptor is the
// same socket as the door's.
bool SocketRead(const TDoorTestRun &ARun) {
  if (ARun.CallerFd < 0 || ARun.CallerClosed || ARun.BoardFd < 0) return true;
  int Unsent = 0, Unread = 0;
  if (ioctl(ARun.CallerFd, SIOCOUTQ, &Unsent) != 0 || ioctl(ARun.BoardFd, FIONREAD, &Unread) != 0) return true;
  return Unsent == 0 && Unread == 0;
}

// Sends all of AData on AFd, reading on for every run meanwhile; bounded by ATimeoutMs.
bool TypeOn(TDoorTestRun &ARun, int AFd, std::string_view AData, int ATimeoutMs) {
  const auto Deadline = TClock::now() + std::chrono::milliseconds(std::max(ATimeoutMs, 0));
  while (!AData.empty()) {
    if (AFd < 0) return false;
    ssize_t N = send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (N < 0 && errno == ENOTSOCK) N = write(AFd, AData.data(), AData.size());
    if (N > 0) {
      AData.remove_prefix(static_cast<size_t>(N));
      continue;
    }
    if (N < 0 && errno != EAGAIN && errno != EINTR) return false;
    const int Left = MsLeft(Deadline);
    if (Left <= 0) return false;
    pollfd P{AFd, POLLOUT, 0};
    poll(&P, 1, 0);
    if (!P.revents) PumpOnce(std::min(Left, 20));
    Show(ARun);
  }
  return true;
}

}  // namespace

TDoorTestBoard::~TDoorTestBoard() { RemoveBoard(*this); }

bool DoorTestStart(TDoorTestRun &ARun, const TDoorTestOptions &AOptions) {
  DoorTestStop(ARun);
  ARun.Status = -1;
  ARun.Ended = false;
  ARun.CallerClosed = false;
  ARun.DropFile.clear();
  ARun.Received.clear();
  ARun.Terminal.clear();
  ARun.TelnetState = 0;
  ARun.Node = 0;
  TRunState &State = gRuns[&ARun];
  State = TRunState{};
  State.Utf8 = AOptions.Utf8Terminal;
  // A fresh caller's screen: the kit's console in memory, off this program's terminal.
  gShown = nullptr;
  Show(ARun);

  // A board of the run's own unless it joins one; its node is its own either way.
  TDoorTestBoard *Board = AOptions.Board ? AOptions.Board : &ARun.OwnBoard;
  if (!MakeBoard(*Board)) {
    DoorTestStop(ARun);
    return false;
  }
  TDoorDropInfo Info = AOptions.Caller;
  if (Info.Node <= 0) Info.Node = Board->NextNode;
  Board->NextNode = std::max(Board->NextNode, Info.Node + 1);
  ARun.Node = Info.Node;
  ARun.RuntimeFolder = Board->RuntimeFolder;
  ARun.NodeFolder = Board->Folder + "/node" + Num(Info.Node);
  if (mkdir(ARun.NodeFolder.c_str(), 0700) != 0) {
    ARun.NodeFolder.clear();
    DoorTestStop(ARun);
    return false;
  }

  // The door starts in its folder: a program named relative to ours must still be found.
  std::error_code Ignored;
  const std::filesystem::path Program = std::filesystem::absolute(AOptions.Program, Ignored);
  std::vector<std::string> Args = {Program.empty() ? AOptions.Program : Program.string()};
  int DoorFd = -1;
  const bool Link = AOptions.Way == twDropFile || AOptions.Way == twCommandLine;
  if (Link) {
    int Pair[2] = {-1, -1};
    const bool Ok = AOptions.Tcp ? TcpPair(Pair[0], Pair[1]) : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) == 0;
    if (!Ok) {
      DoorTestStop(ARun);
      return false;
    }
    ARun.BoardFd = DoorFd = Pair[0];
    ARun.CallerFd = Pair[1];
    State.BoardFlags = fcntl(DoorFd, F_GETFL);
    Info.ComType = 2;
    Info.ComNum = DoorFd;
  } else {
    Info.ComType = 0;
  }
  if (AOptions.Way == twCommandLine) {
    Args.push_back("-N" + Num(Info.Node));
    Args.push_back("-S" + Num(DoorFd));
  } else if (AOptions.Way != twLocal) {
    ARun.DropFile = DoorTestWriteDropFile(ARun.NodeFolder, AOptions.DropFileName, Info);
    if (ARun.DropFile.empty()) {
      DoorTestStop(ARun);
      return false;
    }
    Args.push_back("-D" + ARun.DropFile);
    if (AOptions.Way == twStdio) Args.push_back("-X");
  }
  for (const std::string &A : AOptions.Args) Args.push_back(A);
  std::vector<char *> Argv;
  for (const std::string &A : Args) Argv.push_back(const_cast<char *>(A.c_str()));
  Argv.push_back(nullptr);
  const std::string StartFolder =
      !AOptions.Folder.empty() ? AOptions.Folder : AOptions.Board ? Board->DoorFolder : ARun.NodeFolder;

  // The door's terminal: the sysop's console, 80x25, and in stdio mode the caller's line.
  winsize Size{};
  Size.ws_col = 80;
  Size.ws_row = 25;
  int Master = -1, Slave = -1;
  // Tells the test whether the door's program could be started: closed unread by exec.
  int Started[2] = {-1, -1};
  if (openpty(&Master, &Slave, nullptr, nullptr, &Size) != 0) {
    DoorTestStop(ARun);
    return false;
  }
  fcntl(Master, F_SETFD, FD_CLOEXEC);
  fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
  ARun.TerminalFd = Master;
  State.SlavePath = ttyname(Slave) ? ttyname(Slave) : "";
  if (pipe2(Started, O_CLOEXEC) != 0) {
    close(Slave);
    DoorTestStop(ARun);
    return false;
  }
  ARun.Pid = fork();
  if (ARun.Pid == 0) {
    setsid();
    ioctl(Slave, TIOCSCTTY, 0);
    dup2(Slave, 0);
    dup2(Slave, 1);
    dup2(Slave, 2);
    const int Report = Started[1];
    KeepOnlyHandedOver(DoorFd, Report);
    if (DoorFd >= 0) fcntl(DoorFd, F_SETFD, 0);  // inherited, as a board hands it over
    // CP437 bytes on the terminal, as boards start stdio doors, unless it is a UTF-8 one.
    setenv("LC_ALL", AOptions.Utf8Terminal ? "C.UTF-8" : "C", 1);
    setenv("TERM", AOptions.Utf8Terminal ? "xterm" : "ansi", 1);
    setenv("XDG_RUNTIME_DIR", Board->RuntimeFolder.c_str(), 1);
    int Error = 0;
    if (chdir(StartFolder.c_str()) == 0) {
      execv(Argv[0], Argv.data());
    }
    Error = errno;
    if (write(Report, &Error, sizeof Error) < 0) _exit(127);
    _exit(127);
  }
  ARun.Session = ARun.Pid;  // setsid: the door leads a session and group of its own
  close(Slave);
  close(Started[1]);
  int Error = 0;
  ssize_t N = -1;
  do {
    N = ARun.Pid > 0 ? read(Started[0], &Error, sizeof Error) : -1;
  } while (N < 0 && errno == EINTR);
  close(Started[0]);
  if (N != 0) {  // fork or exec failed
    DoorTestStop(ARun);
    return false;
  }
  return true;
}

bool DoorTestType(TDoorTestRun &ARun, std::string_view AKeys, int ATimeoutMs) {
  return TypeOn(ARun, ARun.CallerFd >= 0 ? ARun.CallerFd : ARun.TerminalFd, AKeys, ATimeoutMs);
}

bool DoorTestTypeSysop(TDoorTestRun &ARun, std::string_view AKeys, int ATimeoutMs) {
  return TypeOn(ARun, ARun.TerminalFd, AKeys, ATimeoutMs);
}

bool DoorTestTaken(TDoorTestRun &ARun, int ATimeoutMs) {
  const auto It = gRuns.find(&ARun);
  const std::string Slave = It == gRuns.end() ? std::string() : It->second.SlavePath;
  return PumpUntil(ARun, [&] { return SocketRead(ARun) && TerminalRead(Slave); }, ATimeoutMs);
}

void DoorTestPump(TDoorTestRun &ARun, int AMilliseconds) {
  if (AMilliseconds <= 0) PumpOnce(0);
  PumpUntil(ARun, [] { return false; }, AMilliseconds);
}

bool DoorTestUntil(TDoorTestRun &ARun, const std::function<bool()> &ACondition, int ATimeoutMs) {
  return PumpUntil(ARun, ACondition, ATimeoutMs);
}

namespace {

// Whether AText from column AX of row AY lies on the 80x25 screen.
bool OnScreen(int AY, int AX, std::string_view AText) {
  return AY >= 1 && AY <= CONSOLE_ROWS && AX >= 1 && AX <= CONSOLE_COLS &&
         AText.size() <= static_cast<size_t>(CONSOLE_COLS - AX + 1);
}

}  // namespace

bool DoorTestShows(TDoorTestRun &ARun, int AY, int AX, std::string_view AText, int ATimeoutMs) {
  if (!OnScreen(AY, AX, AText)) return false;
  return PumpUntil(ARun, [&] { return ConsoleRowText(AY).compare(static_cast<size_t>(AX - 1), AText.size(), AText) == 0; },
                   ATimeoutMs);
}

bool DoorTestSaw(TDoorTestRun &ARun, std::string_view AText, int ATimeoutMs) {
  return PumpUntil(ARun, [&] { return ARun.Received.find(AText) != std::string::npos; }, ATimeoutMs);
}

TDoorTestCell DoorTestCell(TDoorTestRun &ARun, int AX, int AY) {
  Show(ARun);
  return DoorTestCell(AX, AY);
}
std::string DoorTestRow(TDoorTestRun &ARun, int AY) {
  Show(ARun);
  return ConsoleRowText(AY);
}
int DoorTestCursorX(TDoorTestRun &ARun) {
  Show(ARun);
  return ConsoleCursorX();
}
int DoorTestCursorY(TDoorTestRun &ARun) {
  Show(ARun);
  return ConsoleCursorY();
}

TDoorTestCell DoorTestCell(int AX, int AY) {
  const TConsoleCell C = ConsoleCell(AX, AY);
  return {C.Ch, C.Attr};
}

std::string DoorTestRow(int AY) { return ConsoleRowText(AY); }
int DoorTestCursorX() { return ConsoleCursorX(); }
int DoorTestCursorY() { return ConsoleCursorY(); }

namespace {

TRunState *SysopWatch(TDoorTestRun &ARun) {
  const auto It = gRuns.find(&ARun);
  if (It == gRuns.end()) return nullptr;
  It->second.WantSysop = true;
  WatchConnect(ARun, It->second);
  return &It->second;
}

}  // namespace

bool DoorTestSysopShows(TDoorTestRun &ARun, int AY, int AX, std::string_view AText, int ATimeoutMs) {
  TRunState *State = SysopWatch(ARun);
  if (!State || !OnScreen(AY, AX, AText)) return false;
  return PumpUntil(ARun, [&] { return DoorTestSysopRow(ARun, AY).compare(static_cast<size_t>(AX - 1), AText.size(), AText) == 0; },
                   ATimeoutMs);
}

TDoorTestCell DoorTestSysopCell(TDoorTestRun &ARun, int AX, int AY) {
  TRunState *State = SysopWatch(ARun);
  if (!State || AX < 1 || AX > CONSOLE_COLS || AY < 1 || AY > CONSOLE_ROWS) return {' ', 0};
  const TConsoleCell C = State->Sysop[AY - 1][AX - 1];
  return {C.Ch, C.Attr};
}

std::string DoorTestSysopRow(TDoorTestRun &ARun, int AY) {
  std::string Row(CONSOLE_COLS, ' ');
  for (int X = 1; X <= CONSOLE_COLS; X++) Row[X - 1] = static_cast<char>(DoorTestSysopCell(ARun, X, AY).Ch);
  return Row;
}

bool DoorTestWait(TDoorTestRun &ARun, int ATimeoutMs) {
  const auto Deadline = TClock::now() + std::chrono::milliseconds(std::max(ATimeoutMs, 0));
  for (;;) {
    Reap(ARun, false);
    if (ARun.Ended) break;
    if (ARun.Pid <= 0 || MsLeft(Deadline) <= 0) return false;
    PumpOnce(20);
  }
  // What it sent last, bounded in case something it started still holds the terminal.
  for (int I = 0; I < 10 && (ARun.TerminalFd >= 0 || (ARun.CallerFd >= 0 && !ARun.CallerClosed)); I++) {
    PumpOnce(20);
  }
  Show(ARun);
  return true;
}

int DoorTestExitCode(const TDoorTestRun &ARun) {
  return ARun.Ended && WIFEXITED(ARun.Status) ? WEXITSTATUS(ARun.Status) : -1;
}

bool DoorTestCallerConnected(TDoorTestRun &ARun) {
  if (ARun.CallerFd < 0) return true;
  if (ARun.CallerClosed || ARun.BoardFd < 0) return false;
  // The door shares the socket with the board: flags it changed are the board's now.
  const auto It = gRuns.find(&ARun);
  if (It == gRuns.end() || fcntl(ARun.BoardFd, F_GETFL) != It->second.BoardFlags) return false;
  // The board says something on its own descriptor; the caller must get it.
  static constexpr char PROBE[] = "\r\n[back at the board]\r\n";
  if (!SendAll(ARun.BoardFd, PROBE) || !DoorTestSaw(ARun, PROBE, 5000)) return false;
  // And the caller's answer must reach the board.
  static constexpr char ANSWER[] = "!";
  if (!SendAll(ARun.CallerFd, ANSWER)) return false;
  pollfd P{ARun.BoardFd, POLLIN, 0};
  char Got = 0;
  return poll(&P, 1, 5000) == 1 && recv(ARun.BoardFd, &Got, 1, MSG_DONTWAIT) == 1 && Got == ANSWER[0];
}

void DoorTestStop(TDoorTestRun &ARun) {
  if (ARun.Pid > 0) kill(ARun.Pid, SIGKILL);  // in case it had not made its session yet
  if (ARun.Session > 0) kill(-ARun.Session, SIGKILL);  // whatever it started, still there after it ended
  Reap(ARun, true);
  ARun.Session = -1;
  CloseFd(ARun.CallerFd);
  CloseFd(ARun.BoardFd);
  CloseFd(ARun.TerminalFd);
  const auto It = gRuns.find(&ARun);
  if (It != gRuns.end()) {
    CloseFd(It->second.WatchFd);
    gRuns.erase(It);
  }
  if (gShown == &ARun) gShown = nullptr;
  std::error_code Ignored;
  if (!ARun.RuntimeFolder.empty() && ARun.Node > 0) {
    std::filesystem::remove(ARun.RuntimeFolder + "/doorkit/" + WatchSocketName(ARun.Node), Ignored);
  }
  if (!ARun.NodeFolder.empty()) std::filesystem::remove_all(ARun.NodeFolder, Ignored);
  ARun.NodeFolder.clear();
  ARun.RuntimeFolder.clear();
  RemoveBoard(ARun.OwnBoard);
}

TDoorTestRun::~TDoorTestRun() { DoorTestStop(*this); }
