// Doors that know each other: which nodes run the same door for the same board user, lines
// sent between those nodes, and the door's data shared by all of them in an SQLite database.
// A library of its own beside the kit (CMake doorkit::multinode, pkg-config
// doorkit-multinode); the kit itself needs none of it.
//
// Presence and messages live in the sysop's runtime folder ($XDG_RUNTIME_DIR/doorkit, else
// /tmp/doorkit-<uid>), in a folder of the door's name that only the board's user may enter:
// one socket per node that lives as long as the door does, so a door that died (killed,
// crashed) is never listed and never reached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// A node running the door.
struct TMultiNode {
  int32_t Node = 0;
  std::string Alias;
  int64_t Since = 0;   // when it came in, seconds since 1970
  std::string Status;  // what the door says it is doing ("in the arena"), up to 60 characters
  bool Self = false;   // this door
};

// A line from another node.
struct TMultiMessage {
  int32_t From = 0;
  std::string FromAlias;
  bool ToAll = false;  // sent to every node, not to this one alone
  std::string Text;    // CP437, up to MULTI_TEXT_MAX bytes, no control characters
};

enum TMultiSendResult : int32_t {
  msSent = 0,     // in the other door's queue
  msGone = 1,     // no door runs on that node
  msFull = 2,     // the other door has not taken its earlier lines yet (a flood): not sent
  msNotOpen = 3,  // MultiOpen has not run, or the node is this one
};

inline constexpr size_t MULTI_TEXT_MAX = 480;

// Joins the door's nodes as DoorDropInfo.Node under DoorDropInfo.Alias; call after
// DoorStartup. ADoor names the door (letters, digits, '.', '-' and '_'; empty: the program's
// file name). False when the node cannot be taken: no node number, the folder is not the
// board user's alone, or a live door of the same name already has this node. From then on
// every wait for a key also wakes for a line from another node and hands it to
// MultiOnMessage. Left at the end of the program by itself.
bool MultiOpen(const std::string &ADoor = "");
// Leaves: the node is no longer listed or reached.
void MultiClose();
bool MultiIsOpen();

// What the other nodes' listings show for this one; control characters become spaces.
void MultiSetStatus(std::string_view AStatus);
// The live nodes of this door, this one among them (Self), in node order.
std::vector<TMultiNode> MultiWho();

// Sends a line to one node. The text is cut to MULTI_TEXT_MAX bytes, control characters
// dropped.
TMultiSendResult MultiSend(int32_t ANode, std::string_view AText);
// Sends a line to every other live node; the number of nodes it reached.
int32_t MultiSendAll(std::string_view AText);

// Hands every line waiting to MultiOnMessage, at most a screenful at a time (the others
// wait in the kernel's bounded queue); the kit's key waits call it. The number handed on.
int32_t MultiPoll();
// The descriptor that is readable while a line waits, -1 while not open.
int MultiWaitHandle();

// Receives each line from another node. The default, MultiShowMessage, shows it.
extern void (*MultiOnMessage)(const TMultiMessage &AMessage);
// Shows the line to the caller and on the sysop's screen, as "From <alias> (node N): text"
// ("To all" when it went to every node); a line being typed in DoorInput is drawn again
// below it, as it was.
void MultiShowMessage(const TMultiMessage &AMessage);

// The door's shared data: an SQLite database that every node of the door opens, safe when
// many write at once (write-ahead log, a busy time-out, transactions retried while another
// node holds the lock) and when a door is killed mid-write (what was committed stays).
// Opens AFile, made if missing (0600); an empty name: "<door>.db" in the folder the door
// was started in (with MultiOpen's door name, or the program's file name).
bool MultiDataOpen(const std::string &AFile = "");
void MultiDataClose();
// The last failure's text, empty when the last call went well.
const std::string &MultiDataError();
// A statement or several (a schema, say) in one transaction, each "?" bound in order to
// AParams as text; retried while other nodes hold the database.
bool MultiDataExec(std::string_view ASql, const std::vector<std::string> &AParams = {});
// The rows of one query, each column as text (NULL as empty).
std::vector<std::vector<std::string>> MultiDataQuery(std::string_view ASql,
                                                     const std::vector<std::string> &AParams = {});
// A key-value table of the kit's own (multi_values), for the common cases.
std::string MultiDataGet(std::string_view AKey, std::string_view ADefault = "");
bool MultiDataSet(std::string_view AKey, std::string_view AValue);
// Adds ADelta to a number kept under AKey (0 when missing) in one step, whatever the other
// nodes do at the same time; the new value, or ADefault when it failed.
int64_t MultiDataAdd(std::string_view AKey, int64_t ADelta, int64_t ADefault = 0);
// The open database, for what the routines above do not cover (null when closed). Hold no
// transaction across a wait for a key.
sqlite3 *MultiDataHandle();
