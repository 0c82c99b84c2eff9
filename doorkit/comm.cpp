#include "doorkit/comm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm_internal.h"
#include "comm_private.h"

using namespace comm_private;

comm_private::TLink comm_private::Link;

namespace {

// The longest a waiting read sleeps before it looks again (signals, carrier).
constexpr int WAIT_SLICE_MS = 100;

bool IsSocket(int AHandle) {
  if (AHandle < 0) return false;
  int Type = 0;
  socklen_t Len = sizeof(Type);
  return getsockopt(AHandle, SOL_SOCKET, SO_TYPE, &Type, &Len) == 0;
}

// The lean wire models the caller's screen at its size: their last report, or what the
// door was told.
uint16_t gToldCols = 0, gToldRows = 0;
void LeanSize() {
  if (!Link.Lean) return;
  uint16_t Cols, Rows;
  TelnetWindowSize(Cols, Rows);
  if (Cols && Rows) {
    LeanSetSize(Cols, Rows);
  } else {
    LeanSetSize(gToldCols, gToldRows);
  }
}

// One poll of the socket; only called with an empty buffer.
void ReceiveData() {
  if (Link.Closed) return;
  if (!Link.Socket && !Link.Stdio) {
    // Not a socket (a serial port number, our own stdio): nothing can ever arrive.
    Link.Carrier = false;
    return;
  }
  pollfd P{Link.CommNumber, POLLIN, 0};
  int Ready;
  do {
    Ready = poll(&P, 1, 0);
  } while (Ready < 0 && errno == EINTR);
  if (Ready <= 0) return;
  if (P.revents & POLLNVAL) {
    // The descriptor was closed behind our back: no byte can come any more.
    Link.Carrier = false;
    return;
  }
  char ReadArray[RECEIVE_SIZE];
  ssize_t NumRead;
  do {
    // Never block here: the board may share the socket and take the bytes first. Standard
    // input may be a pipe or a pty, where only a read reads.
    NumRead = Link.Stdio ? read(Link.CommNumber, ReadArray, sizeof(ReadArray))
                         : recv(Link.CommNumber, ReadArray, sizeof(ReadArray), MSG_DONTWAIT);
  } while (NumRead < 0 && errno == EINTR);
  if (NumRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (NumRead <= 0) {
    Link.Carrier = false;
    return;
  }
  TelnetTake(ReadArray, static_cast<size_t>(NumRead));
  LeanSize();  // a window-size report may have come
}

// The waiting reads; they give up with 0 once nothing can arrive any more. They sleep in
// the kernel until the caller sends, looking again now and then.
bool WaitForByte() {
  CommFlushOutBuffer();
  ReceiveData();
  while (LineEmpty()) {
    if (!Link.Carrier || !Usable()) return false;
    pollfd P{Link.CommNumber, POLLIN, 0};
    poll(&P, 1, WAIT_SLICE_MS);
    ReceiveData();
  }
  return true;
}

// What every open starts from; the caller's character set stays as it was chosen.
void Adopt(int32_t AIn, int AOut) {
  Link.CommNumber = AIn;
  Link.OutFd = AOut;
  Link.Closed = false;
  Link.OldFlags = -1;
  LineReset();
  TelnetReset();
  CharsetReset(true);
}

}  // namespace

// The lean wire's bytes go the way CommWrite sends text, into the out-buffer.
void comm_private::Emit(std::string_view AData) {
  std::string Converted;
  AData = ForCaller(AData, Converted);
  Gather(AData.data(), AData.size(), !Link.Stdio);
}

const char *CommHandleProblem(int32_t AHandle) {
  if (AHandle < 0 || fcntl(AHandle, F_GETFD) == -1) return "is not open";
  if (!IsSocket(AHandle)) return "is not a socket";
  return nullptr;
}

void CommOpen(int32_t ACommNumber) {
  Adopt(ACommNumber, ACommNumber);
  Link.Stdio = false;
  Link.Socket = IsSocket(ACommNumber);
  Link.OutSocket = Link.Socket;
  Link.OutQueue = HasOutQueue(ACommNumber);
  if (Link.Socket) {
    int Flags = fcntl(ACommNumber, F_GETFL);
    if (Flags >= 0) {
      Link.OldFlags = Flags;
      if (Flags & O_NONBLOCK) fcntl(ACommNumber, F_SETFL, Flags & ~O_NONBLOCK);
    }
  }
  CommWriteRaw(TELNET_ANNOUNCE.substr(0, 3));  // IAC WILL TRANSMIT-BINARY
  CommWriteRaw(TELNET_ANNOUNCE.substr(3));     // IAC WILL ECHO
}

void CommOpenStdio() {
  Adopt(STDIN_FILENO, STDOUT_FILENO);
  Link.Stdio = true;
  Link.Socket = false;
  Link.OutSocket = IsSocket(STDOUT_FILENO);
  Link.OutQueue = HasOutQueue(STDOUT_FILENO);
  // A board that closes its end of a pipe must not kill the door: the write fails instead,
  // and the caller counts as gone.
  if (!Link.OutSocket) signal(SIGPIPE, SIG_IGN);
}

void CommClose(bool ADisconnect) {
  if (Link.Lean && Usable()) LeanFlush(TLeanFlush::Final);
  CommFlushOutBuffer();
  if (Link.Stdio) {
    // The standard handles stay open; the program's end lets them go.
    Link.Closed = true;
    return;
  }
  if (!Usable()) {
    // Never ours to close (not a socket, so maybe our own stdio), or closed already.
    Link.Closed = true;
    return;
  }
  // Shutting down drops the caller for the board too; only asked for explicitly.
  if (ADisconnect) shutdown(Link.CommNumber, SHUT_RDWR);
  // The flags belong to the open file the board shares with us: leave them as we found them.
  if (Link.OldFlags >= 0) fcntl(Link.CommNumber, F_SETFL, Link.OldFlags);
  close(Link.CommNumber);
  Link.Closed = true;
}

bool CommCarrier() { return Link.Carrier; }

bool CommCharAvail() {
  CommFlushPaced();  // what was written goes out before the link looks for an answer
  if (LineEmpty()) ReceiveData();
  return !LineEmpty();
}

char CommPeekChar() {
  if (LineEmpty() && !WaitForByte()) return 0;
  return LinePeek();
}

char CommReadChar() {
  if (LineEmpty() && !WaitForByte()) return 0;
  return LineRead();
}

void CommWrite(std::string_view AText) {
  ++Link.Writes;
  if (Link.Lean) {
    if (Usable()) LeanTake(AText);
    return;
  }
  std::string Converted;
  AText = ForCaller(AText, Converted);
  // A pty or a pipe is no telnet link: a byte 255 goes as it is.
  if (Link.Stdio) {
    CommWriteRaw(AText);
    return;
  }
  if (SendBuffered()) {
    if (!GatherPlain(AText)) Gather(AText.data(), AText.size(), true);
    return;
  }
  // Nearly every text holds no 0xFF: it goes out as it is, without a copy.
  size_t First = AText.find('\xFF');
  if (First == std::string_view::npos) {
    CommWriteRaw(AText);
    return;
  }
  std::string Escaped;
  Escaped.reserve(AText.size() + 16);
  Escaped.append(AText.substr(0, First));
  for (char C : AText.substr(First)) {
    Escaped.push_back(C);
    if (C == '\xFF') Escaped.push_back(C);  // IAC IAC: a data byte 255
  }
  CommWriteBlock(Escaped.data(), static_cast<int32_t>(std::min<size_t>(Escaped.size(), INT32_MAX)));
}

void CommWriteRaw(std::string_view AText) {
  CommWriteBlock(AText.data(), static_cast<int32_t>(std::min<size_t>(AText.size(), INT32_MAX)));
}

void CommWriteBlock(const void *Block, int32_t BlockLen) {
  ++Link.Writes;
  if (BlockLen <= 0 || !Usable()) return;
  if (Link.Lean) LeanRaw(std::string_view(static_cast<const char *>(Block), static_cast<size_t>(BlockLen)));
  if (!SendBuffered() && !Link.Lean) {
    SendNow(static_cast<const char *>(Block), static_cast<size_t>(BlockLen));
    return;
  }
  Gather(static_cast<const char *>(Block), static_cast<size_t>(BlockLen), false);
}

void CommSetOutBuffer(bool AOn) {
  if (!AOn) CommFlushOutBuffer();
  SendSetBuffered(AOn);
}

namespace {

// Returns whether the lean wire holds a screen back.
bool Flush(TLeanFlush AHow) {
  const TLeanHeld Held = Link.Lean && Usable() ? LeanFlush(AHow) : TLeanHeld::None;
  // What went out whole waits with a screen held back, to go with it in one packet: on a
  // slow link each packet's headers cost as much as a piece of the screen.
  if (Held != TLeanHeld::All) SendOut();
  if (CommOnFlushed) CommOnFlushed();
  return Held != TLeanHeld::None;
}

}  // namespace

void CommFlushOutBuffer() { Flush(TLeanFlush::Now); }

bool CommFlushPaced() { return Flush(TLeanFlush::Paced); }

void CommPurgeOutBuffer() {
  SendDrop();
  if (Link.Lean) LeanPurge();
}

void CommSetLean(bool AOn) {
  if (AOn == Link.Lean) return;
  if (AOn) {
    LeanReset();
  } else if (Usable()) {
    LeanFlush(TLeanFlush::Final);
  }
  Link.Lean = AOn;
  LeanSize();
  if (!AOn) SendOut();
}

void CommSetScreenSize(uint16_t ACols, uint16_t ARows) {
  gToldCols = ACols;
  gToldRows = ARows;
  LeanSize();
}

// A socket has no baud rate.
void CommSetBaud(int32_t ABaud) { (void)ABaud; }

void CommSetSendTimeout(uint32_t AMilliseconds) { SendSetTimeout(AMilliseconds); }

void CommLoseCarrier() { Link.Carrier = false; }

void CommSetUtf8(bool AOn) {
  Link.Utf8 = AOn;
  CharsetReset(false);
}

bool CommUtf8() { return Link.Utf8; }

void CommWindowSize(uint16_t &ACols, uint16_t &ARows) { TelnetWindowSize(ACols, ARows); }

int CommWaitHandle() { return Usable() && Link.Carrier ? Link.CommNumber : -1; }

void (*CommOnSendWait)() = nullptr;

void CommSetReports(TCommReports AReports) { Link.Reports = AReports; }

TCommReports CommReports() { return Link.Reports; }

uint64_t CommWrites() { return Link.Writes; }

bool CommLean() { return Link.Lean; }

void CommReportAnswered() { LeanAnswered(); }

void (*CommOnReportAsked)() = nullptr;

void CommReset() {
  Link = TLink{};
  gToldCols = gToldRows = 0;
  TelnetClear();
  LineStart();
  LineReset();
  CharsetReset(true);
  SendReset();
  LeanReset();
  CommOnSendWait = nullptr;
  CommOnFlushed = nullptr;
  CommOnReportAsked = nullptr;
}

size_t CommBuffered() { return LineHeld(); }

uint64_t CommBytesSent() { return SendTotal(); }

void (*CommOnFlushed)() = nullptr;
