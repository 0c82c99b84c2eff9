// The console's watchers: the node's socket, the watchers on it, the screen's changes sent
// to them and their keys. A watcher that stops reading is dropped once a bounded backlog is
// full, one that sends what the wire does not carry at once; neither holds the door up.
#include "console_watch.h"

#include "console_parts.h"
#include "runtime_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// What a watcher may owe the door before it is dropped: a few whole screens.
constexpr size_t OUT_LIMIT = 32 * 1024;
constexpr size_t IN_PER_LOOK = 4096;  // a flood is read a little at a time
// The sysop's keys waiting for the door, as pairs: room for a paste of some kilobytes. A
// watcher whose keys do not fit waits (its socket fills, and doorwatch with it): none is lost.
constexpr size_t KEY_QUEUE = 16 * 1024;
// A door that never sleeps in the console's waits still looks for watchers this often.
constexpr uint64_t LOOK_EVERY_MS = 100;
// A connection that has not attached this long gives its place to one that comes.
constexpr uint64_t ATTACH_WAIT_MS = 2000;
constexpr uint64_t STATUS_EVERY_MS = 1000;

struct TWatcher {
  int Fd = -1;
  bool Attached = false;
  uint64_t Since = 0;  // when it came
  TWatchReader In;
  std::string Out;
};

struct State {
  int Listen = -1;
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
  void (*Info)(TWatchHello &) = nullptr;
  std::vector<TWatcher> Watchers;
  TConsoleCell Sent[CONSOLE_ROWS][CONSOLE_COLS] = {};  // what the attached watchers have
  int SentX = 0, SentY = 0;
  bool SentVisible = false;
  uint64_t NextLook = 0;
  bool Polled = false;  // a wait of the console has slept on the sockets since the last frame
  std::string Refusal;      // why the node has no socket, for the sysop
  void (*Status)(TConsoleCell *) = nullptr;
  TConsoleCell StatusRow[CONSOLE_COLS] = {};
  uint64_t NextStatus = 0;
  uint8_t Keys[KEY_QUEUE] = {};  // pairs: the key, then 1 when extended
  size_t KeyHead = 0, KeyCount = 0;
  std::string Frame;  // reused for each frame's message
  bool CloseHooked = false;
};

State g;

uint64_t NowMs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<uint64_t>(T.tv_sec) * 1000u + static_cast<uint64_t>(T.tv_nsec) / 1000000u;
}

bool Active() { return g.Listen >= 0 || !g.Watchers.empty(); }

// Sends what the watcher can take now; false when it is gone.
bool SendSome(TWatcher &AWatcher) {
  size_t Done = 0;
  while (Done < AWatcher.Out.size()) {
    const ssize_t N = send(AWatcher.Fd, AWatcher.Out.data() + Done, AWatcher.Out.size() - Done,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (N > 0) {
      Done += static_cast<size_t>(N);
    } else if (N < 0 && errno == EINTR) {
      continue;
    } else if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return false;
    }
  }
  AWatcher.Out.erase(0, Done);
  return true;
}

// Queues AData for the watcher and sends what it takes; false when it must be dropped.
bool Queue(TWatcher &AWatcher, std::string_view AData) {
  if (AWatcher.Out.size() + AData.size() > OUT_LIMIT) return false;
  AWatcher.Out += AData;
  return SendSome(AWatcher);
}

void Drop(size_t AIndex) {
  close(g.Watchers[AIndex].Fd);
  g.Watchers.erase(g.Watchers.begin() + static_cast<std::ptrdiff_t>(AIndex));
}

// Room for every key of a message, which is taken whole.
bool KeyRoom() { return g.KeyCount + 2 * WATCH_MAX_PAYLOAD <= KEY_QUEUE; }

void PushKey(uint8_t AKey, bool AExtended) {
  g.Keys[(g.KeyHead + g.KeyCount++) % KEY_QUEUE] = AKey;
  g.Keys[(g.KeyHead + g.KeyCount++) % KEY_QUEUE] = AExtended ? 1 : 0;
}

// Keys as the console queues them: 0 then a scan code is one extended key; a 0 at the end
// of the message has lost its scan code and goes.
void TakeKeys(std::string_view AKeys) {
  for (size_t I = 0; I < AKeys.size(); ++I) {
    const uint8_t K = static_cast<uint8_t>(AKeys[I]);
    if (K != 0) {
      PushKey(K, false);
    } else if (I + 1 < AKeys.size()) {
      PushKey(static_cast<uint8_t>(AKeys[++I]), true);
    }
  }
}

// A row as the watchers see it: the screen's, but the status bar's in place of the last
// one where the door keeps a status bar for them alone.
const TConsoleCell *WatchedRow(const TConsoleFrame &AFrame, int AY) {
  return g.Status && AY == CONSOLE_ROWS - 1 ? g.StatusRow : AFrame.Cells[AY];
}

// The status bar again, when due.
bool StatusChanged() {
  if (!g.Status) return false;
  const uint64_t Now = NowMs();
  if (Now < g.NextStatus) return false;
  g.NextStatus = Now + STATUS_EVERY_MS;
  TConsoleCell Row[CONSOLE_COLS];
  g.Status(Row);
  if (std::memcmp(Row, g.StatusRow, sizeof Row) == 0) return false;
  std::memcpy(g.StatusRow, Row, sizeof Row);
  return true;
}

// The whole screen for a watcher that attaches. Called after the frame went to the others,
// so what they have is the frame too: the changes that follow suit every watcher.
std::string Snapshot(const TConsoleFrame &AFrame) {
  g.NextStatus = 0;
  StatusChanged();
  for (int Y = 0; Y < CONSOLE_ROWS; ++Y) std::memcpy(g.Sent[Y], WatchedRow(AFrame, Y), sizeof g.Sent[Y]);
  g.SentX = AFrame.CursorX;
  g.SentY = AFrame.CursorY;
  g.SentVisible = AFrame.CursorVisible;
  std::string S;
  for (int Y = 0; Y < CONSOLE_ROWS; ++Y) WatchPutRow(S, Y + 1, g.Sent[Y]);
  WatchPutCursor(S, AFrame.CursorX, AFrame.CursorY, AFrame.CursorVisible);
  return S;
}

// Reads what the watcher sent; false when it is gone or broke the wire.
// Takes the watcher's whole messages while the keys have room; false when it broke the wire.
bool TakeMessages(TWatcher &AWatcher, const TConsoleFrame &AFrame) {
  uint8_t Type;
  std::string_view Payload;
  int R;
  while (KeyRoom() && (R = WatchTake(AWatcher.In, Type, Payload)) != 0) {
    if (R < 0) return false;
    if (Type == WATCH_ATTACH && !AWatcher.Attached) {
      AWatcher.Attached = true;
      if (!Queue(AWatcher, Snapshot(AFrame))) return false;
    } else if (Type == WATCH_KEYS && AWatcher.Attached) {
      TakeKeys(Payload);
    } else if (Type != WATCH_ATTACH) {
      return false;  // nothing else comes from a watcher
    }
  }
  return true;
}

// Whether the watcher has messages the keys had no room for: it is not read meanwhile.
bool Held(const TWatcher &AWatcher) { return AWatcher.In.Buffer.size() - AWatcher.In.Used >= 3 && !KeyRoom(); }

// Reads what the watcher sent; false when it is gone or broke the wire.
bool ReadWatcher(TWatcher &AWatcher, const TConsoleFrame &AFrame) {
  if (!TakeMessages(AWatcher, AFrame)) return false;
  char Buf[512];
  size_t Got = 0;
  while (Got < IN_PER_LOOK && !Held(AWatcher)) {
    const ssize_t N = recv(AWatcher.Fd, Buf, sizeof Buf, MSG_DONTWAIT);
    if (N == 0) return false;
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    Got += static_cast<size_t>(N);
    WatchFeed(AWatcher.In, std::string_view(Buf, static_cast<size_t>(N)));
    if (!TakeMessages(AWatcher, AFrame)) return false;
  }
  return true;
}

// The door's own user and root may watch; anyone else is told so and let go.
bool Allowed(int AFd) {
  uid_t Peer = 0;
  return OwnerPeer(AFd, Peer) && (Peer == 0 || Peer == geteuid());
}

// A place for a new connection: a free one, or the oldest one that never attached in time.
bool Room() {
  if (g.Watchers.size() < static_cast<size_t>(WATCH_POLL_FDS - 1)) return true;
  const uint64_t Now = NowMs();
  size_t Oldest = g.Watchers.size();
  for (size_t I = 0; I < g.Watchers.size(); ++I)
    if (!g.Watchers[I].Attached && Now - g.Watchers[I].Since >= ATTACH_WAIT_MS &&
        (Oldest == g.Watchers.size() || g.Watchers[I].Since < g.Watchers[Oldest].Since))
      Oldest = I;
  if (Oldest == g.Watchers.size()) return false;
  Drop(Oldest);
  return true;
}

void Greet(int AFd) {
  // The kernel's share of a watcher's backlog stays small too.
  const int SendBuffer = 16 * 1024;
  setsockopt(AFd, SOL_SOCKET, SO_SNDBUF, &SendBuffer, sizeof SendBuffer);
  TWatcher W;
  W.Fd = AFd;
  W.Since = NowMs();
  TWatchHello Hello;
  if (g.Info) g.Info(Hello);
  std::string Bytes;
  WatchPutHello(Bytes, Hello);
  if (!Queue(W, Bytes)) {
    close(AFd);
    return;
  }
  g.Watchers.push_back(std::move(W));
}

void AcceptNew() {
  for (;;) {
    const int Fd = accept4(g.Listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (Fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!Allowed(Fd)) {
      std::string No;
      WatchPut(No, WATCH_REFUSED, "");
      send(Fd, No.data(), No.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      close(Fd);
    } else if (!Room()) {
      close(Fd);
    } else {
      Greet(Fd);
    }
  }
}

// The rows that changed since the attached watchers last got them, and the cursor, which
// ends a frame.
void Broadcast(const TConsoleFrame &AFrame) {
  bool Any = false;
  for (const TWatcher &W : g.Watchers) Any = Any || W.Attached;
  if (!Any) return;
  std::string &Msg = g.Frame;
  Msg.clear();
  const uint32_t Dirty = AFrame.DirtyRows | (StatusChanged() ? 1u << (CONSOLE_ROWS - 1) : 0u);
  for (int Y = 0; Y < CONSOLE_ROWS; ++Y) {
    const TConsoleCell *Row = WatchedRow(AFrame, Y);
    if (!(Dirty & (1u << Y)) || std::memcmp(g.Sent[Y], Row, sizeof g.Sent[Y]) == 0) continue;
    std::memcpy(g.Sent[Y], Row, sizeof g.Sent[Y]);
    WatchPutRow(Msg, Y + 1, Row);
  }
  if (Msg.empty() && AFrame.CursorX == g.SentX && AFrame.CursorY == g.SentY && AFrame.CursorVisible == g.SentVisible)
    return;
  g.SentX = AFrame.CursorX;
  g.SentY = AFrame.CursorY;
  g.SentVisible = AFrame.CursorVisible;
  WatchPutCursor(Msg, AFrame.CursorX, AFrame.CursorY, AFrame.CursorVisible);
  for (size_t I = g.Watchers.size(); I-- > 0;) {
    TWatcher &W = g.Watchers[I];
    if (W.Attached && !Queue(W, Msg)) Drop(I);
  }
}

void Look(const TConsoleFrame &AFrame) {
  if (g.Listen >= 0) AcceptNew();
  for (size_t I = g.Watchers.size(); I-- > 0;)
    if (!ReadWatcher(g.Watchers[I], AFrame)) Drop(I);
}

// Binds the socket and listens on it; a socket nobody answers on is a killed door's, and
// goes. -1 with errno EADDRINUSE when a live door has that name.
int BindNode(const std::string &APath) {
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  if (APath.size() >= sizeof A.sun_path) return -1;
  std::memcpy(A.sun_path, APath.c_str(), APath.size() + 1);
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  const mode_t OldMask = umask(0177);
  int R = bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A);
  if (R != 0 && errno == EADDRINUSE) {
    // Not waiting: a live door that has not taken its earlier callers yet is still live.
    const int Probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool Live = Probe >= 0 && connect(Probe, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0;
    const bool Refused = !Live && errno == ECONNREFUSED;
    if (Probe >= 0) close(Probe);
    if (Refused && OwnerSocketIs(APath, geteuid()) && unlink(APath.c_str()) == 0)
      R = bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A);
    else
      errno = EADDRINUSE;
  }
  umask(OldMask);
  if (R != 0 || chmod(APath.c_str(), 0600) != 0 || listen(Fd, 8) != 0) {
    const int Saved = errno;
    if (R == 0) unlink(APath.c_str());
    close(Fd);
    errno = Saved;
    return -1;
  }
  return Fd;
}

// The node's socket in the folder: its own name, or one with this process's id beside it
// where a live door (another board's, a test run's) has that. The folder is locked while
// it is done, so two doors starting together neither share nor steal a socket.
int BindInFolder(const std::string &AFolder, int32_t ANode, std::string &APath) {
  const int Dir = open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Dir < 0) return -1;
  while (flock(Dir, LOCK_EX) != 0 && errno == EINTR) {
  }
  APath = AFolder + "/" + WatchSocketName(ANode);
  int Fd = BindNode(APath);
  if (Fd < 0 && errno == EADDRINUSE) {
    APath = AFolder + "/" + WatchSocketName(ANode, getpid());
    Fd = BindNode(APath);
  }
  close(Dir);  // and the lock with it
  return Fd;
}

}  // namespace

bool ConsoleWatchOpen(int32_t ANode, void (*AInfo)(TWatchHello &AHello)) {
  ConsoleWatchClose();
  g.Refusal.clear();
  const std::string Folder = WatchFolder(geteuid());
  if (!OwnerMakeFolder(Folder, g.Refusal)) return false;
  std::string Path;
  const int Fd = BindInFolder(Folder, ANode, Path);
  if (Fd < 0) {
    g.Refusal = Path + ": " + std::strerror(errno);
    return false;
  }
  struct stat St{};
  if (stat(Path.c_str(), &St) != 0) {
    close(Fd);
    return false;
  }
  g.Listen = Fd;
  g.Path = Path;
  g.Dev = St.st_dev;
  g.Ino = St.st_ino;
  g.Info = AInfo;
  g.NextLook = 0;
  if (!g.CloseHooked) {
    g.CloseHooked = true;
    std::atexit(ConsoleWatchClose);
  }
  return true;
}

void ConsoleWatchClose() {
  g.Status = nullptr;
  if (!Active()) return;
  Broadcast(ConsoleFrame());  // the last frame (a farewell, say) still reaches them
  for (TWatcher &W : g.Watchers) close(W.Fd);
  g.Watchers.clear();
  if (g.Listen >= 0) {
    close(g.Listen);
    // Only our own socket goes: a door that took the node over since keeps its one.
    struct stat St{};
    if (stat(g.Path.c_str(), &St) == 0 && St.st_dev == g.Dev && St.st_ino == g.Ino) unlink(g.Path.c_str());
  }
  g.Listen = -1;
  g.Path.clear();
  g.KeyCount = 0;
}

const std::string &ConsoleWatchPath() { return g.Path; }

const std::string &ConsoleWatchRefusal() { return g.Refusal; }

void ConsoleWatchSetStatus(void (*AStatus)(TConsoleCell *ARow)) {
  g.Status = AStatus;
  g.NextStatus = 0;
}

void ConsoleWatchStatusNow() { g.NextStatus = 0; }

std::string ConsoleWatchPlace(int32_t ANode) {
  const std::string Folder = WatchFolder(geteuid());
  const std::string Path = Folder + "/" + WatchSocketName(ANode);
  struct stat St{};
  if (lstat(Folder.c_str(), &St) != 0) return Path + " (the folder is made at the start)";
  std::string Why;
  return OwnerFolderMine(Folder, Why) ? Path : "none: " + Why + "; the door runs unwatched";
}

bool ConsoleWatchKey(char &AKey, bool &AExtended) {
  if (g.KeyCount == 0) {
    // Keys held back for want of room come now; their sockets are woken on again after.
    for (size_t I = g.Watchers.size(); I-- > 0;)
      if (!TakeMessages(g.Watchers[I], ConsoleFrame())) Drop(I);
  }
  if (g.KeyCount == 0) return false;
  AKey = static_cast<char>(g.Keys[g.KeyHead]);
  AExtended = g.Keys[(g.KeyHead + 1) % KEY_QUEUE] != 0;
  g.KeyHead = (g.KeyHead + 2) % KEY_QUEUE;
  g.KeyCount -= 2;
  return true;
}

int ConsoleWatchCount() {
  int N = 0;
  for (const TWatcher &W : g.Watchers) N += W.Attached;
  return N;
}

void WatchFlush(const TConsoleFrame &AFrame, TWatchLook ALook) {
  if (!Active()) return;
  Broadcast(AFrame);
  if (ALook == TWatchLook::Now) {
    Look(AFrame);
    return;
  }
  // The console's waits wake on the sockets; only a door that has not slept in one since its
  // last frame is looked for by the clock. Neither reads the clock.
  const bool Polled = g.Polled;
  g.Polled = false;
  if (Polled || ALook == TWatchLook::InWait) return;
  const uint64_t Now = NowMs();
  if (Now < g.NextLook) return;
  g.NextLook = Now + LOOK_EVERY_MS;
  Look(AFrame);
}

int WatchPollFds(pollfd *AFds, int AMax) {
  if (!Active()) return 0;
  g.Polled = true;
  int N = 0;
  if (g.Listen >= 0 && N < AMax) AFds[N++] = {g.Listen, POLLIN, 0};
  for (const TWatcher &W : g.Watchers)
    if (N < AMax && !Held(W)) AFds[N++] = {W.Fd, POLLIN, 0};
  return N;
}

void ConsoleWatchAdopt(int AFd) {
  fcntl(AFd, F_SETFL, fcntl(AFd, F_GETFL) | O_NONBLOCK);
  Greet(AFd);
}
