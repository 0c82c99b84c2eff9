// The door's shared data in SQLite. Every node opens the same file; the write-ahead log lets
// readers go on while one node writes, the busy time-out makes a node wait for another's
// write instead of failing, and a transaction that still finds the database held (a
// writer that outlived the time-out) is begun again from the start, so "database is
// locked" never reaches the caller while another node merely writes.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "doorkit/multinode.h"
#include "multinode_internal.h"

namespace {

// A node that finds another writing looks again after a short, random pause: SQLite's own
// time-out sleeps ever longer, so a node may lose the race for seconds while others write.
constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr int BUSY_PAUSE_US = 2000;
// A whole transaction is tried this often before its failure is reported.
constexpr int TRIES = 20;

struct State {
  sqlite3 *Db = nullptr;
  std::string Error;
};
State g;

bool Busy(int ACode) {
  const int Primary = ACode & 0xFF;
  return Primary == SQLITE_BUSY || Primary == SQLITE_LOCKED;
}

bool Fail(const char *AWhat) {
  g.Error = std::string(AWhat) + ": " + (g.Db ? sqlite3_errmsg(g.Db) : "not open");
  return false;
}

// Runs every statement of ASql, binding AParams in order across them; each row of the last
// statement that gives rows goes to ARows when given. The SQLite result code.
int Run(std::string_view ASql, const std::vector<std::string> &AParams,
        std::vector<std::vector<std::string>> *ARows) {
  const char *Tail = ASql.data();
  const char *End = ASql.data() + ASql.size();
  size_t Next = 0;
  while (Tail < End) {
    sqlite3_stmt *S = nullptr;
    int R = sqlite3_prepare_v2(g.Db, Tail, static_cast<int>(End - Tail), &S, &Tail);
    if (R != SQLITE_OK) return R;
    if (!S) continue;  // blank or a comment
    const int Count = sqlite3_bind_parameter_count(S);
    for (int I = 1; I <= Count && Next < AParams.size(); ++I, ++Next)
      sqlite3_bind_text(S, I, AParams[Next].data(), static_cast<int>(AParams[Next].size()), SQLITE_TRANSIENT);
    if (ARows) ARows->clear();
    while ((R = sqlite3_step(S)) == SQLITE_ROW) {
      if (!ARows) continue;
      std::vector<std::string> Row;
      for (int C = 0; C < sqlite3_column_count(S); ++C) {
        const unsigned char *T = sqlite3_column_text(S, C);
        Row.emplace_back(T ? reinterpret_cast<const char *>(T) : "", static_cast<size_t>(sqlite3_column_bytes(S, C)));
      }
      ARows->push_back(std::move(Row));
    }
    sqlite3_finalize(S);
    if (R != SQLITE_DONE) return R;
  }
  return SQLITE_OK;
}

int OnBusy(void *, int ACount) {
  thread_local std::minstd_rand Random(static_cast<unsigned>(getpid()));
  if (ACount * BUSY_PAUSE_US / 2 >= BUSY_TIMEOUT_MS * 1000) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(200 + Random() % BUSY_PAUSE_US));
  return 1;
}

void Pause(int ATry) { std::this_thread::sleep_for(std::chrono::milliseconds(5 * (ATry + 1))); }

// ASql in one write transaction, taken at its start (BEGIN IMMEDIATE) so two nodes never
// both read and then both wait to write; begun again while the database is held.
bool Transaction(std::string_view ASql, const std::vector<std::string> &AParams,
                 std::vector<std::vector<std::string>> *ARows) {
  g.Error.clear();
  if (!g.Db) return Fail("the shared data");
  for (int Try = 0; Try < TRIES; ++Try) {
    int R = sqlite3_exec(g.Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (R == SQLITE_OK) {
      R = Run(ASql, AParams, ARows);
      if (R == SQLITE_OK) R = sqlite3_exec(g.Db, "COMMIT", nullptr, nullptr, nullptr);
      if (R == SQLITE_OK) return true;
      const std::string Message = sqlite3_errmsg(g.Db);
      if (!sqlite3_get_autocommit(g.Db)) sqlite3_exec(g.Db, "ROLLBACK", nullptr, nullptr, nullptr);
      if (!Busy(R)) {
        g.Error = Message;
        return false;
      }
    } else if (!Busy(R)) {
      return Fail("begin");
    }
    Pause(Try);
  }
  return Fail("the shared data stayed busy");
}

bool Setting(const char *ASql) {
  for (int Try = 0; Try < TRIES; ++Try) {
    const int R = sqlite3_exec(g.Db, ASql, nullptr, nullptr, nullptr);
    if (R == SQLITE_OK) return true;
    if (!Busy(R)) break;
    Pause(Try);
  }
  return Fail(ASql);
}

}  // namespace

bool MultiDataOpen(const std::string &AFile) {
  MultiDataClose();
  g.Error.clear();
  const std::string File = AFile.empty() ? MultiDoorName("") + ".db" : AFile;
  // Made by the board's user for the board's user only.
  const int Fd = open(File.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) {
    g.Error = "cannot open " + File;
    return false;
  }
  close(Fd);
  if (sqlite3_open_v2(File.c_str(), &g.Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    Fail("open");
    MultiDataClose();
    return false;
  }
  sqlite3_busy_handler(g.Db, OnBusy, nullptr);
  // FULL: a commit is on the disk before the caller is told, whatever happens to the door.
  if (!Setting("PRAGMA journal_mode=WAL") || !Setting("PRAGMA synchronous=FULL") ||
      !Transaction("CREATE TABLE IF NOT EXISTS multi_values (key TEXT PRIMARY KEY, value TEXT)", {}, nullptr)) {
    const std::string Error = g.Error;
    MultiDataClose();
    g.Error = Error;
    return false;
  }
  return true;
}

void MultiDataClose() {
  if (g.Db) sqlite3_close_v2(g.Db);
  g.Db = nullptr;
}

const std::string &MultiDataError() { return g.Error; }

bool MultiDataExec(std::string_view ASql, const std::vector<std::string> &AParams) {
  return Transaction(ASql, AParams, nullptr);
}

std::vector<std::vector<std::string>> MultiDataQuery(std::string_view ASql, const std::vector<std::string> &AParams) {
  std::vector<std::vector<std::string>> Rows;
  if (!Transaction(ASql, AParams, &Rows)) Rows.clear();
  return Rows;
}

std::string MultiDataGet(std::string_view AKey, std::string_view ADefault) {
  const auto Rows = MultiDataQuery("SELECT value FROM multi_values WHERE key = ?", {std::string(AKey)});
  return Rows.empty() ? std::string(ADefault) : Rows[0][0];
}

bool MultiDataSet(std::string_view AKey, std::string_view AValue) {
  return MultiDataExec("INSERT INTO multi_values (key, value) VALUES (?, ?) "
                       "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                       {std::string(AKey), std::string(AValue)});
}

int64_t MultiDataAdd(std::string_view AKey, int64_t ADelta, int64_t ADefault) {
  const auto Rows = MultiDataQuery(
      "INSERT INTO multi_values (key, value) VALUES (?, ?) "
      "ON CONFLICT (key) DO UPDATE SET value = CAST(value AS INTEGER) + CAST(excluded.value AS INTEGER);"
      "SELECT value FROM multi_values WHERE key = ?",
      {std::string(AKey), std::to_string(ADelta), std::string(AKey)});
  return Rows.empty() ? ADefault : std::strtoll(Rows[0][0].c_str(), nullptr, 10);
}

sqlite3 *MultiDataHandle() { return g.Db; }
