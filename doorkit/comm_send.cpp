// Sending to the caller: the out-buffer, and the waits of a send the caller's link cannot
// take at once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm_private.h"
#include "word_bytes.h"

using namespace comm_private;

namespace {

// The longest a wait sleeps before it looks again (signals, the stall clock).
constexpr int WAIT_SLICE_MS = 100;

constexpr size_t SENDS_KEPT = 32;

struct State {
  uint32_t FSendTimeout = COMM_SEND_TIMEOUT_MS;
  bool FBuffered = false;  // writes gather in FOut until a flush
  char FOut[COMM_OUT_BUFFER_SIZE];
  size_t FOutLen = 0;
  uint64_t FSent = 0;  // bytes the kernel has taken
  // When the last sends were handed to the kernel: where each ended (in FSent) and the
  // time, for how long the oldest byte still waiting for the caller's link has waited.
  struct {
    uint64_t End;
    uint64_t Ms;
  } FSends[SENDS_KEPT] = {};
  size_t FSendCount = 0;
};
State g;

uint64_t MonotonicMs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<uint64_t>(T.tv_sec) * 1000u + static_cast<uint64_t>(T.tv_nsec) / 1000000u;
}

// A send found the caller's window full: waits a slice for room. False once the caller has
// taken nothing for the whole send time-out (the carrier is then taken as lost), or when
// sends are not to wait at all.
bool WaitForRoom(uint64_t &AStalledMs) {
  if (!Link.Carrier || g.FSendTimeout == 0) return false;
  if (AStalledMs >= g.FSendTimeout) {
    Link.Carrier = false;
    return false;
  }
  const uint64_t Slice = std::min<uint64_t>(WAIT_SLICE_MS, g.FSendTimeout - AStalledMs);
  const uint64_t Start = MonotonicMs();
  pollfd P{Link.OutFd, POLLOUT, 0};
  poll(&P, 1, static_cast<int>(Slice));  // a signal cuts it short: SA_RESTART never restarts poll
  AStalledMs += MonotonicMs() - Start;
  if (CommOnSendWait) CommOnSendWait();
  return true;
}

// A pty or a pipe has no flag for one write alone: the file's own is set for the write and
// put back at once (the board may share the file), so the write takes what fits and returns.
ssize_t WriteNoWait(int AFd, const char *AData, size_t ALen) {
  const int Flags = fcntl(AFd, F_GETFL);
  const bool Set = Flags >= 0 && !(Flags & O_NONBLOCK) && fcntl(AFd, F_SETFL, Flags | O_NONBLOCK) == 0;
  const ssize_t Sent = write(AFd, AData, ALen);
  const int Error = errno;
  if (Set) fcntl(AFd, F_SETFL, Flags);
  errno = Error;
  return Sent;
}

// Adds bytes to the out-buffer as they are; a full buffer goes out at once.
void Put(const char *AData, size_t ALen) {
  while (ALen > 0) {
    if (g.FOutLen == COMM_OUT_BUFFER_SIZE) SendOut();
    const size_t N = std::min(COMM_OUT_BUFFER_SIZE - g.FOutLen, ALen);
    std::memcpy(g.FOut + g.FOutLen, AData, N);
    g.FOutLen += N;
    AData += N;
    ALen -= N;
  }
}

}  // namespace

void comm_private::SendNow(const char *AData, size_t ALen) {
  const char *P = AData;
  size_t Left = ALen;
  uint64_t StalledMs = 0;  // how long the caller has taken nothing of this block
  // One send as a rule; more only while the caller's window is full. The waits are ours, not
  // the kernel's (MSG_DONTWAIT), so they are bounded and a signal can end the door in one,
  // on a socket and on a stdio caller's pty or pipe alike.
  // MSG_NOSIGNAL: a caller who has hung up must not kill the door with SIGPIPE.
  while (Left > 0) {
    ssize_t Sent = Link.OutSocket ? send(Link.OutFd, P, Left, MSG_NOSIGNAL | MSG_DONTWAIT)
                                  : WriteNoWait(Link.OutFd, P, Left);
    if (Sent > 0) {
      g.FSent += static_cast<uint64_t>(Sent);
      g.FSends[g.FSendCount++ % SENDS_KEPT] = {g.FSent, MonotonicMs()};
      P += Sent;
      Left -= static_cast<size_t>(Sent);
      StalledMs = 0;
      continue;
    }
    if (Sent < 0 && errno == EINTR) continue;
    if (Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitForRoom(StalledMs)) continue;
    return;  // failed, or no more waiting: ignored, as every send failure is
  }
}

// Taken out first: a signal acted on while the send waits may end the program, and the exit
// hook writes (and flushes) again.
void comm_private::SendOut() {
  if (g.FOutLen == 0) return;
  char Out[COMM_OUT_BUFFER_SIZE];
  const size_t Len = g.FOutLen;
  std::memcpy(Out, g.FOut, Len);
  g.FOutLen = 0;
  if (Usable()) SendNow(Out, Len);
}

void comm_private::Gather(const char *AData, size_t ALen, bool AEscape) {
  if (!Usable()) return;
  while (ALen > 0) {
    const void *Iac = AEscape ? std::memchr(AData, 0xFF, ALen) : nullptr;
    const size_t Plain = Iac ? static_cast<size_t>(static_cast<const char *>(Iac) - AData) + 1 : ALen;
    Put(AData, Plain);
    if (Iac) Put("\xFF", 1);  // IAC IAC: a data byte 255
    AData += Plain;
    ALen -= Plain;
  }
}

namespace {

// Copies ALen bytes looked at in words, the last word overlapping the one before it; false
// (with the copy incomplete) when a byte 0xFF is among them.
template <typename TWord>
bool CopyPlain(char *AOut, const char *AIn, size_t ALen) {
  TWord W;
  size_t I = 0;
  for (; I + sizeof W <= ALen; I += sizeof W) {
    std::memcpy(&W, AIn + I, sizeof W);
    if (WordBytesEqual(W, 0xFF) != 0) return false;
    std::memcpy(AOut + I, &W, sizeof W);
  }
  if (I == ALen) return true;
  std::memcpy(&W, AIn + ALen - sizeof W, sizeof W);
  if (WordBytesEqual(W, 0xFF) != 0) return false;
  std::memcpy(AOut + ALen - sizeof W, &W, sizeof W);
  return true;
}

}  // namespace

// The common case: a short text that fits, copied and searched for 0xFF a word at a time.
bool comm_private::GatherPlain(std::string_view AText) {
  const size_t N = AText.size();
  if (N > COMM_OUT_BUFFER_SIZE - g.FOutLen || !Usable()) return false;
  const char *In = AText.data();
  char *Out = g.FOut + g.FOutLen;
  if (N >= 8) {
    if (!CopyPlain<uint64_t>(Out, In, N)) return false;
  } else if (N >= 4) {
    if (!CopyPlain<uint32_t>(Out, In, N)) return false;
  } else {
    for (size_t I = 0; I < N; I++) {
      if (In[I] == '\xFF') return false;
      Out[I] = In[I];
    }
  }
  g.FOutLen += N;
  return true;
}

void comm_private::SendDrop() { g.FOutLen = 0; }

void comm_private::SendSetBuffered(bool AOn) { g.FBuffered = AOn; }

bool comm_private::SendBuffered() { return g.FBuffered; }

void comm_private::SendSetTimeout(uint32_t AMilliseconds) { g.FSendTimeout = AMilliseconds; }

uint64_t comm_private::SendTotal() { return g.FSent; }

void comm_private::SendReset() {
  g.FSendTimeout = COMM_SEND_TIMEOUT_MS;
  g.FBuffered = false;
  g.FOutLen = 0;
  g.FSent = 0;
  g.FSendCount = 0;
}

bool comm_private::HasOutQueue(int AFd) {
  int N = 0;
  return AFd >= 0 && ioctl(AFd, TIOCOUTQ, &N) == 0;  // SIOCOUTQ on a socket: the same request
}

comm_private::TUnsent comm_private::Unsent() {
  int N = 0;
  if (!Link.OutQueue || !Usable() || ioctl(Link.OutFd, TIOCOUTQ, &N) != 0 || N <= 0) return {};
  // A local socket counts the memory its bytes take: never more than were sent.
  return UnsentAfter(g.FSent - std::min<uint64_t>(g.FSent, static_cast<uint64_t>(N)));
}

comm_private::TUnsent comm_private::UnsentAfter(uint64_t ATaken) {
  if (ATaken >= g.FSent) return {};
  // The oldest send kept that the link has not carried whole; the oldest kept at all if
  // more are waiting than are kept.
  const size_t First = g.FSendCount > SENDS_KEPT ? g.FSendCount - SENDS_KEPT : 0;
  uint64_t Since = g.FSends[First % SENDS_KEPT].Ms;
  for (size_t I = First; I < g.FSendCount; ++I) {
    if (g.FSends[I % SENDS_KEPT].End > ATaken) {
      Since = g.FSends[I % SENDS_KEPT].Ms;
      break;
    }
  }
  const uint64_t Now = MonotonicMs();
  return {static_cast<size_t>(g.FSent - ATaken), Now - std::min(Since, Now)};
}

uint64_t comm_private::SendWritten() { return g.FSent + g.FOutLen; }
