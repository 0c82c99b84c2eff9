// The party line: a teleconference for every node of the board. Callers see who is in, talk
// line by line, whisper to one node, and leave one-liners on a wall that outlasts them all.
// Built on the kit alone: the lines travel between nodes with MultiSend, the wall lives in
// the door's shared database.
#include <cstdlib>
#include <ctime>
#include <string>

#include "doorkit/door.h"
#include "doorkit/multinode.h"
#include "doorkit/version.h"

namespace {

constexpr uint8_t FIELD_WIDTH = 76;  // beside the two-cell prompt, inside 80 columns
constexpr uint8_t LINE_MAX = 200;
constexpr int WALL_ON_ENTRY = 5;
constexpr int WALL_ON_ASK = 10;

// What a line between nodes is, in its first byte.
constexpr char KIND_TALK = 'T';
constexpr char KIND_ACTION = 'A';
constexpr char KIND_JOIN = 'J';
constexpr char KIND_LEAVE = 'L';

struct State {
  bool Joined = false;
  bool Wall = false;  // the shared database is open
  void (*KitOnHangup)() = nullptr;
};
State g;

// What a caller may type: printable ASCII and the CP437 glyphs (a UTF-8 caller's accented
// letters arrive as these).
std::string TypedCharacters() {
  std::string R = DOOR_INPUT_CHARS_ALL;
  for (int C = 0x80; C <= 0xFE; ++C) R += static_cast<char>(C);
  return R;
}

// Callers' words are shown as typed: never read as colour codes.
void WriteAsTyped(const std::string &AText) {
  const bool Pipe = DoorSession.PipeWrite;
  DoorSession.PipeWrite = false;
  DoorWrite(AText);
  DoorSession.PipeWrite = Pipe;
}

// One line of the conversation: colour codes, each followed by the callers' own words.
void Say(const std::string &ACodes, const std::string &AWords, const std::string &AMoreCodes = "",
         const std::string &AMoreWords = "") {
  DoorWrite(ACodes);
  WriteAsTyped(AWords);
  DoorWrite(AMoreCodes);
  WriteAsTyped(AMoreWords);
  DoorWriteLn("|07");
}

void ShowLine(char AKind, const std::string &AAlias, int32_t ANode, bool AToAll, const std::string &AText) {
  const std::string Node = std::to_string(ANode);
  switch (AKind) {
    case KIND_ACTION:
      Say("|0D", "* " + AAlias + " " + AText);
      break;
    case KIND_JOIN:
      Say("|0A", "*** " + AAlias + " comes in on node " + Node);
      break;
    case KIND_LEAVE:
      Say("|0A", "*** " + AAlias + " has left node " + Node);
      break;
    default:
      if (AToAll) {
        Say("|0B", "<" + AAlias + "> ", "|07", AText);
      } else {
        Say("|0E", "(" + AAlias + " on node " + Node + ", to you) " + AText);
      }
  }
}

void OnLine(const TMultiMessage &AMessage) {
  if (AMessage.Text.empty()) return;
  // A line typed meanwhile is drawn again below, as it was.
  DoorInputSuspend();
  ShowLine(AMessage.Text[0], AMessage.FromAlias, AMessage.From, AMessage.ToAll, AMessage.Text.substr(1));
  DoorInputResume();
}

void Leave() {
  if (!g.Joined) return;
  g.Joined = false;
  MultiSendAll(std::string(1, KIND_LEAVE));
}

void OnHangup() {
  Leave();
  g.KitOnHangup();
}

std::string Clock(int64_t ASeconds) {
  const time_t T = static_cast<time_t>(ASeconds);
  std::tm Local{};
  localtime_r(&T, &Local);
  char Buf[16];
  std::strftime(Buf, sizeof Buf, "%H:%M", &Local);
  return Buf;
}

void ShowWho() {
  DoorWriteLn("|0FWho is in:|07");
  for (const TMultiNode &N : MultiWho()) {
    std::string Row = "  node " + std::to_string(N.Node) + "  " + N.Alias;
    Row.resize(std::max<size_t>(Row.size() + 1, 34), ' ');
    Say("|03", Row + "since " + Clock(N.Since) + (N.Self ? "  (you)" : ""));
  }
}

void ShowWall(int ACount) {
  if (!g.Wall) return;
  const auto Rows = MultiDataQuery(
      "SELECT alias, text FROM (SELECT id, alias, text FROM wall ORDER BY id DESC LIMIT ?) ORDER BY id",
      {std::to_string(ACount)});
  DoorWriteLn("|0FThe wall:|07");
  if (Rows.empty()) DoorWriteLn("|08  (nothing yet: /wall and your words put them here)|07");
  for (const auto &Row : Rows) Say("|06", "  " + Row[0] + ": " + Row[1]);
}

void ShowHelp() {
  DoorWriteLn("|0FType to talk to everyone. Commands:|07");
  DoorWriteLn("  /who           who is in");
  DoorWriteLn("  /me <action>   say what you do");
  DoorWriteLn("  /msg <node> <words>   to one node only");
  DoorWriteLn("  /wall <words>  a one-liner on the wall for all who come later; /wall shows it");
  DoorWriteLn("  /quit          back to the board");
}

// Splits "/cmd rest" into the command (lower case) and the rest.
void SplitCommand(const std::string &ALine, std::string &ACommand, std::string &ARest) {
  const size_t Space = ALine.find(' ');
  ACommand = ALine.substr(0, Space);
  for (char &C : ACommand) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C);
  const size_t Rest = ALine.find_first_not_of(' ', Space);
  ARest = Rest == std::string::npos ? "" : ALine.substr(Rest);
}

void Whisper(const std::string &ARest) {
  const size_t Space = ARest.find(' ');
  const int32_t Node = std::atoi(ARest.substr(0, Space).c_str());
  const std::string Words = Space == std::string::npos ? "" : ARest.substr(Space + 1);
  if (Node <= 0 || Words.empty()) {
    DoorWriteLn("|0CUse /msg <node> <words>, as in /msg 2 hello.|07");
    return;
  }
  switch (MultiSend(Node, std::string(1, KIND_TALK) + Words)) {
    case msSent:
      Say("|0E", "(to node " + std::to_string(Node) + ") " + Words);
      break;
    case msGone:
      DoorWriteLn("|0CNobody is on node " + std::to_string(Node) + ".|07");
      break;
    case msFull:
      DoorWriteLn("|0CNode " + std::to_string(Node) + " has too much to read: try again in a moment.|07");
      break;
    case msNotOpen:
      DoorWriteLn("|0CThat is your own node.|07");
      break;
  }
}

void AddToWall(const std::string &AWords) {
  if (!g.Wall) {
    DoorWriteLn("|0CThe wall cannot be reached just now.|07");
  } else if (AWords.empty()) {
    ShowWall(WALL_ON_ASK);
  } else if (MultiDataExec("INSERT INTO wall (at, node, alias, text) VALUES (?, ?, ?, ?)",
                           {std::to_string(std::time(nullptr)), std::to_string(DoorDropInfo.Node),
                            DoorDropInfo.Alias, AWords})) {
    DoorWriteLn("|0AYour line is on the wall.|07");
  } else {
    DoorWriteLn("|0CThe wall did not take it: " + MultiDataError() + "|07");
  }
}

// False once the caller leaves.
bool Handle(const std::string &ALine) {
  if (ALine.empty()) return true;
  const std::string &Me = DoorDropInfo.Alias;
  if (ALine[0] != '/') {
    MultiSendAll(std::string(1, KIND_TALK) + ALine);
    Say("|0B", "<" + Me + "> ", "|07", ALine);
    return true;
  }
  std::string Command, Rest;
  SplitCommand(ALine, Command, Rest);
  if (Command == "/quit" || Command == "/q") return false;
  if (Command == "/who") {
    ShowWho();
  } else if (Command == "/me" && !Rest.empty()) {
    MultiSendAll(std::string(1, KIND_ACTION) + Rest);
    Say("|0D", "* " + Me + " " + Rest);
  } else if (Command == "/msg") {
    Whisper(Rest);
  } else if (Command == "/wall") {
    AddToWall(Rest);
  } else if (Command == "/?" || Command == "/help") {
    ShowHelp();
  } else {
    DoorWriteLn("|0CNo such command; /? lists them.|07");
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  DoorProgramNameAndVersion = std::string("Party Line ") + DOORKIT_VERSION;
  DoorStartup(argc, argv);
  // The board may give no names at all (-N -S): the node stands in.
  if (DoorDropInfo.Alias.empty()) DoorDropInfo.Alias = DoorDropInfo.RealName;
  if (DoorDropInfo.Alias.empty()) DoorDropInfo.Alias = "Node " + std::to_string(DoorDropInfo.Node);
  DoorClrScr();
  DoorWriteLn("|1F  Party Line  |07  |08every node of the board, line by line|07");
  DoorWriteLn();
  if (!MultiOpen("partyline")) {
    DoorWriteLn("|0CThe party line cannot be joined from node " + std::to_string(DoorDropInfo.Node) +
                " just now.|07");
    DoorWriteLn("Back to the board...");
    DoorShutdown();
    return 0;
  }
  MultiSetStatus("talking");
  MultiOnMessage = OnLine;
  g.KitOnHangup = DoorOnHangup;
  if (g.KitOnHangup) DoorOnHangup = OnHangup;
  std::atexit(Leave);  // after MultiOpen's own: the others hear of it before the node goes
  g.Joined = true;
  g.Wall = MultiDataOpen() &&
           MultiDataExec("CREATE TABLE IF NOT EXISTS wall "
                         "(id INTEGER PRIMARY KEY, at INTEGER, node INTEGER, alias TEXT, text TEXT)");
  MultiSendAll(std::string(1, KIND_JOIN));

  ShowWall(WALL_ON_ENTRY);
  ShowWho();
  DoorWriteLn("|08/? for the commands, /quit to leave.|07");
  const std::string Typed = TypedCharacters();
  for (;;) {
    DoorWrite("|0F> ");
    const std::string Line = DoorInput("", Typed, 0, FIELD_WIDTH, LINE_MAX, 0x07);
    // The typed row gives way to the line as the others see it.
    DoorCursorUp(1);
    DoorGotoX(1);
    DoorWrite(std::string(79, ' '));
    DoorGotoX(1);
    if (!Handle(Line)) break;
  }
  Leave();
  DoorWriteLn("|0ABack to the board...|07");
  MultiClose();
  DoorShutdown();
  return 0;
}
