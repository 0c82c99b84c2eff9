// Doors for the test kit's own tests (test_testkit): which one runs is the name the program
// is started under. Most misbehave towards the board and the caller; "kit" waits for keys
// until killed; "meet" greets another node of its board.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doorkit/door.h"

namespace {

// The caller's socket from -S<n>, as the board hands it over.
int SocketArg(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "-S", 2) == 0) return std::atoi(argv[i] + 2);
  return -1;
}

void Say(int AFd, const std::string &AText) { (void)!write(AFd, AText.data(), AText.size()); }

[[noreturn]] void Forever() {
  for (;;) pause();
}

// Doors that misbehave, and two that behave.
int QuietDoor(int, char **) { Forever(); }

int ShutReadDoor(int argc, char **argv) {
  shutdown(SocketArg(argc, argv), SHUT_RD);
  return 0;
}

int NonBlockingDoor(int argc, char **argv) {
  const int fd = SocketArg(argc, argv);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return 0;
}

int HangUpDoor(int argc, char **argv) {
  shutdown(SocketArg(argc, argv), SHUT_RDWR);
  return 0;
}

int FloodDoor(int argc, char **argv) {
  const std::string junk(4096, 'x');
  for (;;) Say(SocketArg(argc, argv), junk);
}

int StubbornDoor(int, char **) {
  for (int s : {SIGHUP, SIGTERM, SIGINT}) signal(s, SIG_IGN);
  Forever();
}

// Leaves a child behind that ignores the hang-up, and tells the caller its process id.
int OrphanDoor(int argc, char **argv) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGHUP, SIG_IGN);
    Forever();
  }
  Say(SocketArg(argc, argv), "child " + std::to_string(child) + "\r\n");
  return 0;
}

// Tells the caller which descriptors it was given.
int DescriptorsDoor(int argc, char **argv) {
  std::string list = "fds";
  if (DIR *d = opendir("/proc/self/fd")) {
    std::vector<int> fds;
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
    const int own = dirfd(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
      if (fd != own) list += " " + std::to_string(fd);
    closedir(d);
  }
  Say(SocketArg(argc, argv), list + "\r\n");
  return 0;
}

// A door on the kit that waits for keys until it is killed.
int KitDoor(int argc, char **argv) {
  DoorStartup(argc, argv);
  DoorWriteLn("ready on node " + std::to_string(DoorDropInfo.Node));
  for (;;) DoorReadKey();
}

// Two nodes meet: a digit sends a greeting to that node, whose door wakes on it as on a
// key; q ends the door.
int MeetDoor(int argc, char **argv) {
  DoorStartup(argc, argv);
  const std::string folder = std::getenv("XDG_RUNTIME_DIR");
  auto address = [&](int ANode) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/meet%d", folder.c_str(), ANode);
    return a;
  };
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un own = address(DoorDropInfo.Node);
  if (bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) return 3;
  DoorWaitAdd(fd);
  DoorWriteLn("node " + std::to_string(DoorDropInfo.Node) + " is in");
  for (;;) {
    const TDoorEvent e = DoorWaitEvent(-1);
    if (e.Kind == ekHandle) {
      char buf[128];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) DoorWriteLn(std::string(buf, static_cast<size_t>(n)));
      continue;
    }
    if (e.Kind != ekKey) continue;
    const char key = DoorReadKey();
    if (key == 'q') break;
    if (key < '1' || key > '9') continue;
    const std::string text = "hello from node " + std::to_string(DoorDropInfo.Node);
    sockaddr_un to = address(key - '0');
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  }
  DoorWaitRemove(fd);
  close(fd);
  DoorShutdown();
  return 0;
}

struct TDoorProgram {
  const char *Name;
  int (*Main)(int, char **);
};
const TDoorProgram kDoors[] = {
    {"quiet", QuietDoor},     {"shutread", ShutReadDoor},       {"nonblocking", NonBlockingDoor},
    {"hangup", HangUpDoor},   {"flood", FloodDoor},             {"stubborn", StubbornDoor},
    {"orphan", OrphanDoor},   {"descriptors", DescriptorsDoor}, {"kit", KitDoor},
    {"meet", MeetDoor},
};

}  // namespace

int main(int argc, char **argv) {
  const char *slash = std::strrchr(argv[0], '/');
  const std::string name = slash ? slash + 1 : argv[0];
  for (const TDoorProgram &d : kDoors)
    if (name == d.Name) return d.Main(argc, argv);
  std::fprintf(stderr, "no door called %s\n", name.c_str());
  return 2;
}
