// The watchers' wire: building and taking apart its messages, and the sockets' folders.
#include "watch_wire.h"

#include "runtime_owner.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>

namespace {

// Writes AValue as four bytes, low byte first, through its unsigned form, so negatives keep their
// two's-complement bits: 258 gives 02 01 00 00.
void PutInt32(std::string &AOut, int32_t AValue) {
  const uint32_t V = static_cast<uint32_t>(AValue);
  for (int I = 0; I < 4; ++I) AOut += static_cast<char>((V >> (8 * I)) & 0xFF);
}

// The caller must have checked that four bytes lie at AAt; this is the inverse of PutInt32.
int32_t GetInt32(std::string_view AIn, size_t AAt) {
  uint32_t V = 0;
  for (int I = 0; I < 4; ++I) V |= static_cast<uint32_t>(static_cast<uint8_t>(AIn[AAt + I])) << (8 * I);
  return static_cast<int32_t>(V);
}

void PutName(std::string &AOut, std::string_view AName) {
  // Cutting to WATCH_NAME_MAX keeps the length within the one byte written before the name.
  AName = AName.substr(0, WATCH_NAME_MAX);
  AOut += static_cast<char>(AName.size());
  AOut += AName;
}

// On success AAt moves past the length byte and the name. It fails when no length byte is left,
// when the length exceeds WATCH_NAME_MAX, or when fewer bytes than the length remain.
bool GetName(std::string_view AIn, size_t &AAt, std::string &AName) {
  if (AAt >= AIn.size()) return false;
  const size_t Len = static_cast<uint8_t>(AIn[AAt++]);
  if (Len > WATCH_NAME_MAX || AIn.size() - AAt < Len) return false;
  AName.assign(AIn.substr(AAt, Len));
  AAt += Len;
  return true;
}

// A folder named for a user (root's listing of every user's) holds that user's doors only.
void AddOnce(std::vector<TWatchFolder> &AList, const std::string &APath, uid_t AUser, bool AByName) {
  // For a folder taken by name, AUser is replaced by the user read from the name, and a name that
  // yields no user is skipped. A path already listed keeps its first entry.
  if (AByName && !OwnerOfFolderName(APath, AUser)) return;
  for (const TWatchFolder &F : AList)
    if (F.Path == APath) return;
  AList.push_back({APath, AUser});
}

}  // namespace

// A three-byte payload goes out as the type, 03, 00, then the payload.
void WatchPut(std::string &AOut, uint8_t AType, std::string_view APayload) {
  AOut += static_cast<char>(AType);
  AOut += static_cast<char>(APayload.size() & 0xFF);
  AOut += static_cast<char>(APayload.size() >> 8);
  AOut += APayload;
}

void WatchPutHello(std::string &AOut, const TWatchHello &AHello) {
  std::string P;
  P += static_cast<char>(AHello.Version);
  PutInt32(P, AHello.Node);
  P += static_cast<char>(AHello.Limits ? 1 : 0);
  PutInt32(P, AHello.SecondsLeft);
  PutInt32(P, AHello.SecondsIdle);
  PutName(P, AHello.Caller);
  PutName(P, AHello.Door);
  PutName(P, AHello.Board);
  PutName(P, AHello.Program);
  PutInt32(P, AHello.Pid);
  WatchPut(AOut, WATCH_HELLO, P);
}

// This writes its own header instead of going through WatchPut, avoiding a separate payload
// string. The payload is the row byte plus two bytes per column: 161 for 80 columns. ACells must
// hold CONSOLE_COLS cells.
void WatchPutRow(std::string &AOut, int AY, const TConsoleCell *ACells) {
  AOut += static_cast<char>(WATCH_ROW);
  AOut += static_cast<char>(WATCH_ROW_PAYLOAD & 0xFF);
  AOut += static_cast<char>(WATCH_ROW_PAYLOAD >> 8);
  AOut += static_cast<char>(AY);
  for (int X = 0; X < CONSOLE_COLS; ++X) {
    AOut += static_cast<char>(ACells[X].Ch);
    AOut += static_cast<char>(ACells[X].Attr);
  }
}

void WatchPutCursor(std::string &AOut, int AX, int AY, bool AVisible) {
  const char P[3] = {static_cast<char>(AX), static_cast<char>(AY), static_cast<char>(AVisible ? 1 : 0)};
  WatchPut(AOut, WATCH_CURSOR, std::string_view(P, 3));
}

bool WatchGetHello(std::string_view APayload, TWatchHello &AHello) {
  // The fixed part is 14 bytes: version 1, node 4, limits 1, seconds left 4, seconds idle 4.
  if (APayload.size() < 14) return false;
  AHello.Version = static_cast<uint8_t>(APayload[0]);
  AHello.Node = GetInt32(APayload, 1);
  AHello.Limits = APayload[5] != 0;
  AHello.SecondsLeft = GetInt32(APayload, 6);
  AHello.SecondsIdle = GetInt32(APayload, 10);
  size_t At = 14;
  if (!GetName(APayload, At, AHello.Caller) || !GetName(APayload, At, AHello.Door)) return false;
  if (At == APayload.size()) return true;  // an older door's
  // Past the two names, a hello must carry the whole newer tail, both names and the four-byte pid;
  // a partial tail is refused. An older hello leaves Board, Program and Pid as AHello held them.
  if (!GetName(APayload, At, AHello.Board) || !GetName(APayload, At, AHello.Program) || APayload.size() - At < 4)
    return false;
  AHello.Pid = GetInt32(APayload, At);
  return true;
}

bool WatchGetRow(std::string_view APayload, int &AY, TConsoleCell *ACells) {
  if (APayload.size() != WATCH_ROW_PAYLOAD) return false;
  AY = static_cast<uint8_t>(APayload[0]);
  // Rows are 1-based here, so a caller may index with AY - 1.
  if (AY < 1 || AY > CONSOLE_ROWS) return false;
  for (int X = 0; X < CONSOLE_COLS; ++X)
    ACells[X] = {static_cast<uint8_t>(APayload[1 + 2 * X]), static_cast<uint8_t>(APayload[2 + 2 * X])};
  return true;
}

bool WatchGetCursor(std::string_view APayload, int &AX, int &AY, bool &AVisible) {
  if (APayload.size() != 3) return false;
  AX = static_cast<uint8_t>(APayload[0]);
  AY = static_cast<uint8_t>(APayload[1]);
  AVisible = APayload[2] != 0;
  // AX, AY and AVisible are stored even when the position is off screen and false is returned.
  return AX >= 1 && AX <= CONSOLE_COLS && AY >= 1 && AY <= CONSOLE_ROWS;
}

// Dropping the handed-out bytes before appending moves the buffer, which is why a payload view is
// only good until the next feed.
void WatchFeed(TWatchReader &AReader, std::string_view ABytes) {
  if (AReader.Used > 0) {
    AReader.Buffer.erase(0, AReader.Used);
    AReader.Used = 0;
  }
  AReader.Buffer.append(ABytes);
}

// 'C', 03, 00 followed by three bytes gives Len 3 and needs six bytes; Used then grows by 6. A
// length above 255 is refused even before its payload arrives.
int WatchTake(TWatchReader &AReader, uint8_t &AType, std::string_view &APayload) {
  const std::string_view Rest = std::string_view(AReader.Buffer).substr(AReader.Used);
  if (Rest.size() < 3) return 0;
  const size_t Len = static_cast<uint8_t>(Rest[1]) | (static_cast<size_t>(static_cast<uint8_t>(Rest[2])) << 8);
  if (Len > WATCH_MAX_PAYLOAD) return -1;
  if (Rest.size() < 3 + Len) return 0;
  AType = static_cast<uint8_t>(Rest[0]);
  APayload = Rest.substr(3, Len);
  AReader.Used += 3 + Len;
  return 1;
}

std::string WatchFolder(uid_t AUser) {
  const char *Runtime = std::getenv("XDG_RUNTIME_DIR");
  // $XDG_RUNTIME_DIR is used only when it is absolute and OwnerFolderIs accepts it for AUser;
  // otherwise the /tmp name is used.
  if (Runtime && Runtime[0] == '/' && OwnerFolderIs(Runtime, AUser)) return std::string(Runtime) + "/doorkit";
  return "/tmp/doorkit-" + std::to_string(AUser);
}

std::string WatchSocketName(int32_t ANode, int32_t APid) {
  // Node 3 gives node3.sock; node 3 with pid 1234 gives node3-1234.sock.
  return "node" + std::to_string(ANode) + (APid ? "-" + std::to_string(APid) : "") + ".sock";
}

std::vector<TWatchFolder> WatchFolders(uid_t AUser) {
  std::vector<TWatchFolder> List;
  // AddOnce drops the later duplicate of whichever of the next two paths WatchFolder already
  // returned.
  AddOnce(List, WatchFolder(AUser), AUser, false);
  AddOnce(List, "/run/user/" + std::to_string(AUser) + "/doorkit", AUser, false);
  AddOnce(List, "/tmp/doorkit-" + std::to_string(AUser), AUser, false);
  if (AUser != 0) return List;
  // Root may watch every user's doors.
  if (DIR *D = opendir("/run/user")) {
    while (dirent *E = readdir(D))
      if (E->d_name[0] != '.') AddOnce(List, std::string("/run/user/") + E->d_name + "/doorkit", 0, true);
    closedir(D);
  }
  if (DIR *D = opendir("/tmp")) {
    while (dirent *E = readdir(D))
      if (std::strncmp(E->d_name, "doorkit-", 8) == 0) AddOnce(List, std::string("/tmp/") + E->d_name, 0, true);
    closedir(D);
  }
  return List;
}
