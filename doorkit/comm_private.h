// What the link's source files share; not for door programs. The link is split by concern:
// comm.cpp (the public routines, opening and closing, receiving), comm_telnet.cpp (telnet
// both ways), comm_lineend.cpp (line ends folded, the received bytes kept), comm_charset.cpp
// (UTF-8 both ways) and comm_send.cpp (the out-buffer, sends and their waits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comm_internal.h"
#include "doorkit/comm.h"

namespace comm_private {

// The handle and what is known of it, read by every concern.
struct TLink {
  bool Carrier = true;
  int32_t CommNumber = -1;
  bool Socket = false;    // the handle was a socket when adopted: the only case we touch it
  bool Closed = false;    // closed by us: the number may belong to someone else now
  int OldFlags = -1;      // the board's file-status flags, put back at close
  bool Stdio = false;     // the caller's stream is on the standard handles: no telnet
  int OutFd = -1;         // where the caller's bytes go: the socket, or standard output
  bool OutSocket = false;  // ... and that is a socket (sends that never block)
  bool OutQueue = false;   // ... and the kernel tells what waits there for the caller's link
  bool Utf8 = false;       // the caller's terminal takes UTF-8 both ways
  bool Lean = false;       // writes go to the lean wire's model of the caller's screen
  TCommReports Reports = TCommReports::Off;  // the caller's terminal and cursor-position reports
  uint64_t Writes = 0;     // the door's writes for the caller, counted (CommWrites)
};
extern TLink Link;

inline bool Usable() { return (Link.Socket || Link.Stdio) && !Link.Closed; }

// Telnet (comm_telnet.cpp). Takes one receive: commands and subnegotiations out, the data
// bytes on to TakeData.
void TelnetTake(const char *AData, size_t ALen);
void TelnetReset();                                     // between commands, no report kept
void TelnetWindowSize(uint16_t &ACols, uint16_t &ARows);  // the last NAWS report
void TelnetClear();  // the window size forgotten too
// What the door announces when the link opens: binary both ways, and that it echoes.
inline constexpr std::string_view TELNET_ANNOUNCE{"\xFF\xFB\x00\xFF\xFB\x01", 6};

// Character set (comm_charset.cpp). A data byte of the caller's, as a CP437 byte on to
// LineTake (a UTF-8 character once whole; one without a CP437 form is dropped).
void TakeData(char AC);
// The caller's text as it goes out: for a UTF-8 caller, converted into AConverted; for the
// others as it is, without a call on every write.
std::string_view ForUtf8Caller(std::string_view AText, std::string &AConverted);
inline std::string_view ForCaller(std::string_view AText, std::string &AConverted) {
  return Link.Utf8 ? ForUtf8Caller(AText, AConverted) : AText;
}
// No character half received; with AOut, no sequence open in what goes out either.
void CharsetReset(bool AOut);

// Line ends and the received bytes (comm_lineend.cpp).
void LineTake(char AC);  // telnet's line ends (CR LF, CR NUL, a bare LF) become one CR
void LineStart();        // a new receive fills the empty buffer
void LineReset();        // no line end half received
bool LineEmpty();
size_t LineHeld();
char LinePeek();
char LineRead();
constexpr size_t RECEIVE_SIZE = 1024;

// Sending (comm_send.cpp).
void SendNow(const char *AData, size_t ALen);          // to the caller now, waiting for room
void Gather(const char *AData, size_t ALen, bool AEscape);  // into the out-buffer, 0xFF doubled when AEscape
bool GatherPlain(std::string_view AText);  // copies a text without 0xFF that fits; false otherwise
void SendOut();                             // what the out-buffer holds
void SendDrop();                            // the out-buffer, unsent
void SendSetBuffered(bool AOn);
bool SendBuffered();
void SendSetTimeout(uint32_t AMilliseconds);
uint64_t SendTotal();                       // bytes the kernel has taken
void SendReset();
// What waits for the caller's link in the kernel (a socket's unsent and unacknowledged bytes,
// a tty's output queue), and how long the oldest of it has waited; 0 where the kernel does
// not tell.
struct TUnsent {
  size_t Bytes = 0;
  uint64_t Ms = 0;
};
TUnsent Unsent();
// The same where the caller is known to have ATaken bytes (their terminal answered a report
// asked after them): the rest waits.
TUnsent UnsentAfter(uint64_t ATaken);
uint64_t SendWritten();  // bytes the kernel has taken and the out-buffer holds
// Whether the kernel tells what waits in AFd for the caller's link.
bool HasOutQueue(int AFd);

// Adds the caller's text to the out-buffer as CommWrite sends it (UTF-8 for a UTF-8 caller,
// 0xFF doubled on telnet); a full buffer goes out at once.
void Emit(std::string_view AData);

// The lean wire (comm_lean.cpp): a model of the caller's screen as the full stream would
// leave it, and of what the caller's terminal shows so far.
// Forgets both screens: nothing is known of the caller's screen, cursor or colours.
void LeanReset();
// The caller's screen is ACols x ARows (0: not known, taken as 80 x 24). What lies beyond
// goes out whole; a change forgets what the caller's screen shows.
void LeanSetSize(int ACols, int ARows);
// Takes what the door sends, read where the link sends next (or once many bytes wait): only
// what the model does not paint goes out then (whole, after the difference up to that point).
void LeanTake(std::string_view AText);
// The door's bytes that go out raw (CommWriteRaw, CommWriteBlock): the difference up to
// them goes first, and the model follows what they do; the caller sends them.
void LeanRaw(std::string_view ABytes);
enum class TLeanFlush : uint8_t {
  Paced,  // the difference waits while the caller's link is behind
  Now,    // the difference goes out now, before something that goes out whole
  Final,  // ... and the full stream's colour and anything held back: the link closes or
          // leaves the lean wire
};
enum class TLeanHeld : uint8_t {
  None,  // all of the difference went
  Part,  // a piece went, the rest waits for the link
  All,   // all of it waits
};
// Puts the difference into the out-buffer and the cursor where the full stream leaves it;
// paced, only what the link has room for.
TLeanHeld LeanFlush(TLeanFlush AHow);
// The out-buffer was dropped unsent: what the caller's terminal shows is not known any more.
void LeanPurge();
// The caller's terminal answered the report the lean wire asked last.
void LeanAnswered();

}  // namespace comm_private
