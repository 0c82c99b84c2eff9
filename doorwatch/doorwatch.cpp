// doorwatch: the sysop's view of any node, from any terminal. Without arguments it lists the
// running nodes; with a node (or a socket's path) it shows that node's screen and status bar
// live, drawn by the kit's own console, and the keys typed here are the node's sysop keys.
// Ctrl+] leaves; the door goes on.
#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cp437.h"
#include "doorkit/console.h"
#include "doorkit/stringutils.h"
#include "runtime_owner.h"
#include "watch_wire.h"

namespace {

constexpr char KEY_DETACH = 0x1D;  // Ctrl+]
constexpr int HELLO_WAIT_MS = 2000;

struct TNode {
  std::string Path;
  uid_t Owner = 0;  // the user whose door it is, folder, socket and peer alike
  TWatchHello Hello;
};

std::string gFarewell;  // printed once the terminal is the sysop's own again

void PrintFarewell() {
  if (!gFarewell.empty()) std::fprintf(stderr, "%s\n", gFarewell.c_str());
}

// Connects to a node's socket; -1 with errno set when nobody answers there.
int Connect(const std::string &APath) {
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  if (APath.size() >= sizeof A.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(A.sun_path, APath.c_str(), APath.size() + 1);
  // Not waiting on a door too busy to take its callers: that one does not answer.
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  if (connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) {
    const int Saved = errno;
    close(Fd);
    errno = Saved;
    return -1;
  }
  fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  return Fd;
}

bool SendAll(int AFd, const std::string &AData) {
  size_t Done = 0;
  while (Done < AData.size()) {
    const ssize_t N = send(AFd, AData.data() + Done, AData.size() - Done, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

// The door's first word: its hello, or its refusal (AType tells which). False when the
// door says nothing sensible in time.
bool ReadGreeting(int AFd, TWatchReader &AReader, uint8_t &AType, TWatchHello &AHello) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HELLO_WAIT_MS);
  std::string_view Payload;
  for (;;) {
    const int R = WatchTake(AReader, AType, Payload);
    if (R < 0) return false;
    if (R == 1) return AType == WATCH_REFUSED || (AType == WATCH_HELLO && WatchGetHello(Payload, AHello));
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return false;
    pollfd P{AFd, POLLIN, 0};
    if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) continue;
    char Buf[1024];
    const ssize_t N = recv(AFd, Buf, sizeof Buf, 0);
    if (N <= 0) return false;
    WatchFeed(AReader, std::string_view(Buf, static_cast<size_t>(N)));
  }
}

// What a door, a drop file or a caller named, shown without acting on the terminal.
std::string Shown(const std::string &AText) { return Cp437Text(AText, false); }

std::string UserName(uid_t AUser) {
  passwd Entry{}, *Found = nullptr;
  char Buf[1024];
  if (getpwuid_r(AUser, &Entry, Buf, sizeof Buf, &Found) == 0 && Found) return Shown(Found->pw_name);
  return std::to_string(AUser);
}

// Connects to the node's socket and takes the door's hello, trusting only AOwner's: the
// socket must be that user's (not a link), and so must the program on the other end. -1
// with AWhy when it is not a door that may be watched; AForeign: not for want of a live
// door, but because another user's socket or program is there.
int Greeted(const std::string &APath, uid_t AOwner, TWatchReader &AReader, TWatchHello &AHello, std::string &AWhy,
            bool &AForeign) {
  struct stat St{};
  AForeign = !(lstat(APath.c_str(), &St) != 0 && errno == ENOENT);
  if (!AForeign) {
    AWhy = "no door is running there";
    return -1;
  }
  if (!OwnerSocketIs(APath, AOwner)) {
    AWhy = "it is not a socket of user " + UserName(AOwner) + "'s";
    return -1;
  }
  AForeign = false;
  const int Fd = Connect(APath);
  if (Fd < 0) {
    AWhy = errno == EACCES || errno == EPERM ? "this user may not watch that door"
           : errno == ECONNREFUSED           ? "the door there has ended"
           : errno == EAGAIN                 ? "the door does not answer"
                                             : std::strerror(errno);
    return -1;
  }
  uid_t Peer = 0;
  if (!OwnerPeer(Fd, Peer) || Peer != AOwner) {
    AForeign = true;
    close(Fd);
    AWhy = "the program there is not user " + UserName(AOwner) + "'s: not watched";
    return -1;
  }
  uint8_t Type = 0;
  if (!ReadGreeting(Fd, AReader, Type, AHello)) {
    close(Fd);
    AWhy = "the door does not answer";
    return -1;
  }
  if (Type == WATCH_REFUSED) {
    close(Fd);
    AWhy = "the door refuses this user";
    return -1;
  }
  return Fd;
}

// The live nodes this user may watch; AWarnings: folders and sockets passed over, and why.
std::vector<TNode> RunningNodes(std::vector<std::string> &AWarnings) {
  std::vector<TNode> Nodes;
  for (const TWatchFolder &Folder : WatchFolders(geteuid())) {
    struct stat St{};
    if (lstat(Folder.Path.c_str(), &St) != 0) continue;
    if (!OwnerFolderIs(Folder.Path, Folder.User)) {
      AWarnings.push_back(Shown(Folder.Path) + " is not user " + UserName(Folder.User) +
                          "'s own folder: its sockets are passed over");
      continue;
    }
    DIR *D = opendir(Folder.Path.c_str());
    if (!D) continue;
    while (dirent *E = readdir(D)) {
      const std::string Name = E->d_name;
      if (!Name.starts_with("node") || !Name.ends_with(".sock")) continue;
      TNode Node{Folder.Path + "/" + Name, Folder.User, {}};
      TWatchReader Reader;
      std::string Why;
      bool Foreign = false;
      const int Fd = Greeted(Node.Path, Node.Owner, Reader, Node.Hello, Why, Foreign);
      if (Fd >= 0) {
        close(Fd);
        Nodes.push_back(Node);
      } else if (Foreign) {
        AWarnings.push_back(Shown(Node.Path) + ": " + Why);
      }  // else a killed door's socket, or one this user may not open
    }
    closedir(D);
  }
  std::sort(Nodes.begin(), Nodes.end(), [](const TNode &A, const TNode &B) {
    return A.Hello.Node != B.Hello.Node ? A.Hello.Node < B.Hello.Node : A.Path < B.Path;
  });
  return Nodes;
}

void PrintNodes(const std::vector<TNode> &ANodes) {
  std::printf("%-5s %-24s %-10s %-6s %s\n", "node", "caller", "left", "idle", "door");
  for (const TNode &N : ANodes) {
    const TWatchHello &H = N.Hello;
    // A stdio door's time is the board's to keep, but the drop file says what was left.
    const std::string Left = SecToHMS(H.SecondsLeft);
    std::string Door = Shown(H.Door);
    if (!H.Program.empty()) Door += " (" + Shown(H.Program) + ")";
    std::printf("%-5d %-24s %-10s %-6s %s\n", H.Node, Shown(H.Caller).c_str(), Left.c_str(),
                SecToMS(H.SecondsIdle).c_str(), Door.c_str());
    std::string Where = "board: " + (H.Board.empty() ? std::string("-") : Shown(H.Board));
    Where += "   user: " + UserName(N.Owner) + "   " + Shown(N.Path);
    std::printf("      %s\n", Where.c_str());
  }
}

int List() {
  std::vector<std::string> Warnings;
  const std::vector<TNode> Nodes = RunningNodes(Warnings);
  for (const std::string &W : Warnings) std::fprintf(stderr, "doorwatch: %s\n", W.c_str());
  if (Nodes.empty()) {
    std::printf("No door is running that this user may watch.\n");
    return 0;
  }
  PrintNodes(Nodes);
  std::printf("\nWatch one with: doorwatch <node>   (Ctrl+] leaves it, the door goes on)\n");
  return 0;
}

// The user whose door a socket named by its path must be: this user's, or for root the
// one its folder is named for (else the folder's owner).
uid_t OwnerOfPath(const std::string &APath) {
  const uid_t Me = geteuid();
  if (Me != 0) return Me;
  const std::string Folder = APath.substr(0, APath.rfind('/'));
  uid_t User = 0;
  if (OwnerOfFolderName(Folder, User)) return User;
  struct stat St{};
  return lstat(Folder.c_str(), &St) == 0 ? St.st_uid : Me;
}

// The node's socket: a path as given, or the one live door on that node. False, with the
// reason told, when there is none or more than one.
bool FindNode(const std::string &AArg, TNode &ANode) {
  if (AArg.find('/') != std::string::npos) {
    ANode.Path = AArg;
    ANode.Owner = OwnerOfPath(AArg);
    const std::string Folder = AArg.substr(0, AArg.rfind('/'));
    struct stat St{};
    const bool Missing = lstat(AArg.c_str(), &St) != 0 && errno == ENOENT;
    if (!Missing && !OwnerFolderIs(Folder.empty() ? "/" : Folder, ANode.Owner)) {
      std::fprintf(stderr, "doorwatch: %s is not user %s's own folder: not watched\n", Shown(Folder).c_str(),
                   UserName(ANode.Owner).c_str());
      return false;
    }
    return true;
  }
  const int32_t Node = StrToIntDef(AArg, -1);
  std::vector<std::string> Warnings;
  std::vector<TNode> Found;
  if (Node >= 0)
    for (const TNode &N : RunningNodes(Warnings))
      if (N.Hello.Node == Node) Found.push_back(N);
  if (Found.size() == 1) {
    ANode = Found[0];
    return true;
  }
  for (const std::string &W : Warnings) std::fprintf(stderr, "doorwatch: %s\n", W.c_str());
  if (Found.empty()) {
    std::fprintf(stderr, "doorwatch: no node %s is running here\n", Shown(AArg).c_str());
    return false;
  }
  std::fprintf(stderr, "doorwatch: %zu doors are on node %d; name one by its socket: doorwatch <socket>\n\n",
               Found.size(), Node);
  std::fflush(stderr);
  PrintNodes(Found);
  return false;
}

// Puts a row of cells on the console: a run of one attribute at a time.
void ShowRow(int AY, const TConsoleCell *ACells) {
  for (int X = 0; X < CONSOLE_COLS;) {
    int End = X;
    std::string Run;
    while (End < CONSOLE_COLS && ACells[End].Attr == ACells[X].Attr) Run += static_cast<char>(ACells[End++].Ch);
    ConsoleWriteCells(static_cast<uint8_t>(X + 1), static_cast<uint8_t>(AY), Run, ACells[X].Attr);
    X = End;
  }
}

// The door's messages so far; false when the wire broke.
bool ShowMessages(TWatchReader &AReader) {
  uint8_t Type;
  std::string_view Payload;
  int R;
  while ((R = WatchTake(AReader, Type, Payload)) == 1) {
    TConsoleCell Cells[CONSOLE_COLS];
    int X, Y;
    bool Visible;
    if (Type == WATCH_ROW && WatchGetRow(Payload, Y, Cells)) {
      ShowRow(Y, Cells);
    } else if (Type == WATCH_CURSOR && WatchGetCursor(Payload, X, Y, Visible)) {
      GotoXY(static_cast<uint8_t>(X), static_cast<uint8_t>(Y));
      if (Visible) CursorOn(); else CursorOff();
      ConsoleFlush();  // a frame is whole: on the screen with it
    }
  }
  return R == 0;
}

int Watch(const std::string &AArg) {
  TNode Node;
  if (!FindNode(AArg, Node)) return 1;
  TWatchReader Reader;
  TWatchHello Hello;
  std::string Why;
  bool Foreign = false;
  const int Fd = Greeted(Node.Path, Node.Owner, Reader, Hello, Why, Foreign);
  if (Fd < 0) {
    std::fprintf(stderr, "doorwatch: %s: %s\n", Shown(Node.Path).c_str(), Why.c_str());
    return 1;
  }
  std::string Attach;
  WatchPut(Attach, WATCH_ATTACH, "");
  if (!SendAll(Fd, Attach)) return 1;

  std::atexit(PrintFarewell);  // before the console's own, so it runs after it
  gFarewell = "doorwatch: the door on node " + std::to_string(Hello.Node) + " has ended";
  ConsoleInit();
  for (;;) {
    ConsoleWaitInput(Fd, 1000);
    // The keys typed, whole ones to a message.
    std::string Keys, Messages;
    while (KeyPressed()) {
      const char Key = ReadKey();
      if (Key == KEY_DETACH) {
        gFarewell = "doorwatch: left node " + std::to_string(Hello.Node) + "; the door goes on";
        return 0;
      }
      if (Keys.size() + 2 > WATCH_MAX_PAYLOAD) {
        WatchPut(Messages, WATCH_KEYS, Keys);
        Keys.clear();
      }
      Keys += Key;
      if (Key == 0) Keys += ReadKey();
    }
    if (!Keys.empty()) WatchPut(Messages, WATCH_KEYS, Keys);
    if (!Messages.empty() && !SendAll(Fd, Messages)) return 0;
    char Buf[65536];
    for (;;) {
      const ssize_t N = recv(Fd, Buf, sizeof Buf, MSG_DONTWAIT);
      if (N > 0) {
        WatchFeed(Reader, std::string_view(Buf, static_cast<size_t>(N)));
        continue;
      }
      if (N < 0 && errno == EINTR) continue;
      if (N == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ShowMessages(Reader);
        return 0;  // the door has ended
      }
      break;
    }
    if (!ShowMessages(Reader)) {
      gFarewell = "doorwatch: the door on node " + std::to_string(Hello.Node) + " sent what a door does not";
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return List();
  const std::string Arg = argv[1];
  if (argc > 2 || Arg == "-h" || Arg == "--help" || Arg == "-?") {
    std::printf(
        "usage: doorwatch            list the running nodes (node, caller, time left, idle, door,\n"
        "                            board, user, socket)\n"
        "       doorwatch <node>     watch that node's screen and status bar; your keys are the\n"
        "                            sysop's (Alt+H hang up, Alt+G / Alt+T five minutes more / less,\n"
        "                            Alt+C chat); Ctrl+] leaves, the door goes on\n"
        "       doorwatch <socket>   the same, for a socket named by its path (where two doors\n"
        "                            are on one node)\n");
    return argc > 2 ? 1 : 0;
  }
  return Watch(Arg);
}
