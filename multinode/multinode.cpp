// Presence and messages between the nodes of one door. Each node binds a datagram socket,
// node<N>.sock, in the door's folder and keeps its facts in node<N>.info beside it. The
// socket is the proof of life: once its door is gone nobody is bound there and a connect is
// refused, so a killed door is neither listed nor reached, and the next door on the node
// takes the name over. Lines travel as single datagrams; the kernel bounds each node's
// queue, and a sender finding it full is told so instead of queueing more.
#include "doorkit/multinode.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorkit/crt2.h"
#include "doorkit/door.h"
#include "multinode_internal.h"
#include "runtime_owner.h"
#include "watch_wire.h"

namespace {

constexpr size_t ALIAS_MAX = 40;
constexpr size_t STATUS_MAX = 60;
constexpr size_t DOOR_NAME_MAX = 64;
// Lines handed on per call: a flood cannot keep the door from drawing and reading keys.
constexpr int32_t POLL_BATCH = 24;
// How long a line waits for room in a busy door's queue before the sender is told it is full.
constexpr int SEND_WAIT_MS = 50;
constexpr uint8_t WIRE_VERSION = 1;
// A datagram: version, flags (1: to all), the sender's node (4 bytes, low first), the
// alias's length, the alias, the text.
constexpr size_t WIRE_HEAD = 1 + 1 + 4 + 1;
constexpr size_t WIRE_MAX = WIRE_HEAD + ALIAS_MAX + MULTI_TEXT_MAX;

struct State {
  int Fd = -1;
  int32_t Node = 0;
  std::string Alias;
  std::string Door;
  std::string Folder;
  std::string SockPath;
  dev_t Dev = 0;
  ino_t Ino = 0;
  int64_t Since = 0;
  std::string Status;
  pid_t Owner = 0;  // the process that joined; a child it forked leaves the node alone
  bool ExitHooked = false;
  bool Delivering = false;  // MultiOnMessage is running: a wait inside it takes no more lines
};
State g;

// Control characters out (a line is one line on every screen), cut to AMax bytes.
std::string Clean(std::string_view AText, size_t AMax, bool ASpaces) {
  std::string R;
  for (char C : AText) {
    if (R.size() >= AMax) break;
    const uint8_t B = static_cast<uint8_t>(C);
    if (B < 0x20 || B == 0x7F) {
      if (ASpaces) R += ' ';
    } else {
      R += C;
    }
  }
  return R;
}

std::string NodeFile(int32_t ANode, const char *AExt) {
  return g.Folder + "/node" + std::to_string(ANode) + AExt;
}

bool FillAddress(sockaddr_un &A, const std::string &APath) {
  A = sockaddr_un{};
  A.sun_family = AF_UNIX;
  if (APath.size() >= sizeof A.sun_path) return false;
  std::memcpy(A.sun_path, APath.c_str(), APath.size() + 1);
  return true;
}

// Whether a door is bound at APath: a datagram connect is refused where nobody is.
bool Alive(const std::string &APath) {
  sockaddr_un A;
  if (!FillAddress(A, APath)) return false;
  const int Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  const bool R = connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0;
  close(Fd);
  return R;
}

// The facts other nodes list, written whole into a new file and renamed over the old, so a
// reader never sees half of them.
void WriteInfo() {
  const std::string Path = NodeFile(g.Node, ".info");
  const std::string Temp = Path + ".new";
  const int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) return;
  const std::string Text = std::to_string(g.Since) + "\n" + g.Alias + "\n" + g.Status + "\n";
  const bool Ok = write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  close(Fd);
  if (!Ok || rename(Temp.c_str(), Path.c_str()) != 0) unlink(Temp.c_str());
}

bool ReadInfo(int32_t ANode, TMultiNode &AOut) {
  const int Fd = open(NodeFile(ANode, ".info").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return false;
  char Buf[256];
  const ssize_t N = read(Fd, Buf, sizeof Buf);
  close(Fd);
  if (N <= 0) return false;
  std::string_view Text(Buf, static_cast<size_t>(N));
  std::string_view Lines[3];
  for (std::string_view &L : Lines) {
    const size_t End = Text.find('\n');
    if (End == std::string_view::npos) return false;
    L = Text.substr(0, End);
    Text.remove_prefix(End + 1);
  }
  AOut.Node = ANode;
  AOut.Since = std::strtoll(std::string(Lines[0]).c_str(), nullptr, 10);
  AOut.Alias = Clean(Lines[1], ALIAS_MAX, true);
  AOut.Status = Clean(Lines[2], STATUS_MAX, true);
  return true;
}

// The node's socket; one that nobody is bound at any more is a dead door's, and goes.
int BindNode(const std::string &APath) {
  sockaddr_un A;
  if (!FillAddress(A, APath)) return -1;
  const int Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  // The kernel queues only a few lines per node (net.unix.max_dgram_qlen, 10 by default): a
  // sender waits a moment for a busy door to take some rather than lose a line of a burst.
  const timeval Wait{0, SEND_WAIT_MS * 1000};
  setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Wait, sizeof Wait);
  const mode_t OldMask = umask(0177);
  int R = bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A);
  if (R != 0 && errno == EADDRINUSE && !Alive(APath)) {
    struct stat St{};
    if (lstat(APath.c_str(), &St) == 0 && S_ISSOCK(St.st_mode) && unlink(APath.c_str()) == 0)
      R = bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A);
  }
  umask(OldMask);
  // The kernel tells each line's sender, so a line from another user is known and dropped.
  const int On = 1;
  if (R != 0 || setsockopt(Fd, SOL_SOCKET, SO_PASSCRED, &On, sizeof On) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

bool ValidDoorName(const std::string &AName) {
  if (AName.empty() || AName.size() > DOOR_NAME_MAX || AName[0] == '.') return false;
  return std::all_of(AName.begin(), AName.end(), [](char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' ||
           C == '-' || C == '_';
  });
}

// The node numbers that have a socket in the door's folder, the dead among them, in order.
std::vector<int32_t> Nodes() {
  std::vector<int32_t> R;
  DIR *D = g.Fd >= 0 ? opendir(g.Folder.c_str()) : nullptr;
  if (!D) return R;
  while (const dirent *E = readdir(D)) {
    const std::string_view Name = E->d_name;
    if (!Name.starts_with("node") || !Name.ends_with(".sock")) continue;
    const std::string_view Number = Name.substr(4, Name.size() - 9);
    if (Number.empty() || Number.size() > 9 || Number.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    R.push_back(static_cast<int32_t>(std::strtol(std::string(Number).c_str(), nullptr, 10)));
  }
  closedir(D);
  std::sort(R.begin(), R.end());
  return R;
}

// Back to closed; the exit hook, once set, stays set.
void Forget() {
  const bool Hooked = g.ExitHooked;
  g = State{};
  g.ExitHooked = Hooked;
}

TMultiSendResult SendTo(int32_t ANode, std::string_view AText, bool AToAll) {
  if (g.Fd < 0 || ANode <= 0 || ANode == g.Node) return msNotOpen;
  sockaddr_un A;
  if (!FillAddress(A, NodeFile(ANode, ".sock"))) return msGone;
  std::string Wire;
  MultiPutLine(Wire, g.Node, g.Alias, AToAll, AText);
  for (;;) {
    const ssize_t N = sendto(g.Fd, Wire.data(), Wire.size(), MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr *>(&A), sizeof A);
    if (N >= 0) return msSent;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? msFull : msGone;
  }
}

}  // namespace

void (*MultiOnMessage)(const TMultiMessage &AMessage) = MultiShowMessage;

std::string MultiDoorName(const std::string &ADoor) {
  if (!ADoor.empty()) return ADoor;
  if (!g.Door.empty()) return g.Door;
  return program_invocation_short_name;
}

void MultiPutLine(std::string &AOut, int32_t AFrom, std::string_view AAlias, bool AToAll,
                  std::string_view AText) {
  const std::string Alias = Clean(AAlias, ALIAS_MAX, true);
  const std::string Text = Clean(AText, MULTI_TEXT_MAX, false);
  const uint32_t From = static_cast<uint32_t>(AFrom);
  AOut += static_cast<char>(WIRE_VERSION);
  AOut += static_cast<char>(AToAll ? 1 : 0);
  for (int I = 0; I < 4; ++I) AOut += static_cast<char>((From >> (8 * I)) & 0xFF);
  AOut += static_cast<char>(Alias.size());
  AOut += Alias;
  AOut += Text;
}

bool MultiGetLine(std::string_view AWire, TMultiMessage &AOut) {
  if (AWire.size() < WIRE_HEAD || AWire.size() > WIRE_MAX) return false;
  if (static_cast<uint8_t>(AWire[0]) != WIRE_VERSION || static_cast<uint8_t>(AWire[1]) > 1) return false;
  uint32_t From = 0;
  for (int I = 0; I < 4; ++I) From |= static_cast<uint32_t>(static_cast<uint8_t>(AWire[2 + I])) << (8 * I);
  const size_t AliasLen = static_cast<uint8_t>(AWire[6]);
  if (AliasLen > ALIAS_MAX || WIRE_HEAD + AliasLen > AWire.size()) return false;
  const std::string_view Text = AWire.substr(WIRE_HEAD + AliasLen);
  if (Text.size() > MULTI_TEXT_MAX) return false;
  AOut.From = static_cast<int32_t>(From);
  AOut.ToAll = AWire[1] == 1;
  AOut.FromAlias = Clean(AWire.substr(WIRE_HEAD, AliasLen), ALIAS_MAX, true);
  AOut.Text = Clean(Text, MULTI_TEXT_MAX, false);
  return AOut.From > 0;
}

bool MultiOpen(const std::string &ADoor) {
  MultiClose();
  const std::string Door = MultiDoorName(ADoor);
  if (DoorDropInfo.Node <= 0 || !ValidDoorName(Door)) return false;
  const std::string Base = WatchFolder(geteuid());
  const std::string Folder = Base + "/" + Door;
  std::string Why;  // the sysop's view says what is wrong with the folder; the door runs alone
  if (!OwnerMakeFolder(Base, Why) || !OwnerMakeFolder(Folder, Why)) return false;
  g.Folder = Folder;
  g.Node = DoorDropInfo.Node;
  const std::string Path = NodeFile(g.Node, ".sock");
  const int Fd = BindNode(Path);
  struct stat St{};
  if (Fd < 0 || stat(Path.c_str(), &St) != 0) {
    if (Fd >= 0) close(Fd);
    Forget();
    return false;
  }
  g.Fd = Fd;
  g.Door = Door;
  g.SockPath = Path;
  g.Dev = St.st_dev;
  g.Ino = St.st_ino;
  g.Alias = Clean(DoorDropInfo.Alias.empty() ? DoorDropInfo.RealName : DoorDropInfo.Alias, ALIAS_MAX, true);
  g.Since = static_cast<int64_t>(std::time(nullptr));
  g.Owner = getpid();
  WriteInfo();
  DoorWaitAdd(g.Fd, [](int) { MultiPoll(); });
  if (!g.ExitHooked) {
    g.ExitHooked = true;
    std::atexit(MultiClose);
  }
  return true;
}

void MultiClose() {
  if (g.Fd < 0) return;
  DoorWaitRemove(g.Fd);
  close(g.Fd);
  // Only our own files go: a door that took the node over since keeps its own, and the
  // door a forked child came from keeps its node.
  struct stat St{};
  if (g.Owner == getpid() && stat(g.SockPath.c_str(), &St) == 0 && St.st_dev == g.Dev && St.st_ino == g.Ino) {
    unlink(NodeFile(g.Node, ".info").c_str());
    unlink(g.SockPath.c_str());
  }
  Forget();
}

bool MultiIsOpen() { return g.Fd >= 0; }

void MultiSetStatus(std::string_view AStatus) {
  g.Status = Clean(AStatus, STATUS_MAX, true);
  if (g.Fd >= 0) WriteInfo();
}

std::vector<TMultiNode> MultiWho() {
  std::vector<TMultiNode> R;
  for (const int32_t Node : Nodes()) {
    TMultiNode N;
    if (Node == g.Node) {
      N = TMultiNode{g.Node, g.Alias, g.Since, g.Status, true};
    } else if (!Alive(NodeFile(Node, ".sock")) || !ReadInfo(Node, N)) {
      continue;
    }
    R.push_back(N);
  }
  return R;
}

TMultiSendResult MultiSend(int32_t ANode, std::string_view AText) { return SendTo(ANode, AText, false); }

int32_t MultiSendAll(std::string_view AText) {
  int32_t Reached = 0;
  // A dead node's socket refuses the line: no need to ask first.
  for (const int32_t Node : Nodes())
    if (Node != g.Node && SendTo(Node, AText, true) == msSent) ++Reached;
  return Reached;
}

int32_t MultiPoll() {
  if (g.Fd < 0 || g.Delivering) return 0;
  int32_t Done = 0;
  char Buf[WIRE_MAX + 1];
  char Control[CMSG_SPACE(sizeof(ucred))];
  while (Done < POLL_BATCH && g.Fd >= 0) {
    iovec Io{Buf, sizeof Buf};
    msghdr M{};
    M.msg_iov = &Io;
    M.msg_iovlen = 1;
    M.msg_control = Control;
    M.msg_controllen = sizeof Control;
    const ssize_t N = recvmsg(g.Fd, &M, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (N < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const cmsghdr *C = CMSG_FIRSTHDR(&M);
    ucred Cred{};
    const bool HasCred = C && C->cmsg_level == SOL_SOCKET && C->cmsg_type == SCM_CREDENTIALS;
    if (HasCred) std::memcpy(&Cred, CMSG_DATA(C), sizeof Cred);
    TMultiMessage Message;
    // Only the board's own user (or root) speaks here; a cut or foreign line is dropped.
    if (!HasCred || (Cred.uid != 0 && Cred.uid != geteuid()) || (M.msg_flags & MSG_TRUNC) ||
        !MultiGetLine(std::string_view(Buf, static_cast<size_t>(N)), Message))
      continue;
    ++Done;
    if (!MultiOnMessage) continue;
    g.Delivering = true;
    MultiOnMessage(Message);
    g.Delivering = false;
  }
  return Done;
}

int MultiWaitHandle() { return g.Fd; }

void MultiShowMessage(const TMultiMessage &AMessage) {
  DoorInputSuspend();
  const uint8_t Attr = GetTextAttr();
  DoorTextAttr(AMessage.ToAll ? 0x0B : 0x0E);
  MultiWriteAsTyped((AMessage.ToAll ? "To all from " : "From ") + AMessage.FromAlias + " (node " +
                    std::to_string(AMessage.From) + "): ");
  DoorTextAttr(0x07);
  MultiWriteAsTyped(AMessage.Text);
  DoorWriteLn();
  DoorTextAttr(Attr);
  DoorInputResume();
}

// What callers typed is shown as typed: never read as pipe or backtick codes.
void MultiWriteAsTyped(std::string_view AText) {
  const bool Pipe = DoorSession.PipeWrite, Tolvar = DoorSession.TolvarWrite;
  DoorSession.PipeWrite = DoorSession.TolvarWrite = false;
  DoorWrite(AText);
  DoorSession.PipeWrite = Pipe;
  DoorSession.TolvarWrite = Tolvar;
}

