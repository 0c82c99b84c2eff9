// What the link's source files share; not for door programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace comm_private {

// Adds the caller's text to the out-buffer as CommWrite sends it (UTF-8 for a UTF-8 caller,
// 0xFF doubled on telnet); a full buffer goes out at once.
void Emit(std::string_view AData);
// What waits for the caller's link in the kernel (a socket's unsent and unacknowledged bytes,
// a tty's output queue), and how long the oldest of it has waited; 0 where the kernel does
// not tell.
struct TUnsent {
  size_t Bytes = 0;
  uint64_t Ms = 0;
};
TUnsent Unsent();

enum class TLeanFlush : uint8_t {
  Paced,  // the difference waits while the caller's link still carries the last one
  Now,    // the difference goes out now, before something that goes out whole
  Final,  // ... and the full stream's colour and anything held back: the link closes or
          // leaves the lean wire
};

// The lean wire (comm_lean.cpp): a model of the caller's screen as the full stream would
// leave it, and of what the caller's terminal shows so far.
// Forgets both screens: nothing is known of the caller's screen, cursor or colours.
void LeanReset();
// The caller's screen is ACols x ARows (0: not known, taken as 80 x 24). What lies beyond
// goes out whole; a change forgets what the caller's screen shows.
void LeanSetSize(int ACols, int ARows);
// Takes what the door sends; only what the model does not paint goes out now (whole,
// after the difference up to that point).
void LeanTake(std::string_view AText);
// The door's bytes that go out raw (CommWriteRaw, CommWriteBlock): the difference up to
// them goes first, and the model follows what they do; the caller sends them.
void LeanRaw(std::string_view ABytes);
// Puts the difference into the out-buffer and the cursor where the full stream leaves it.
// Returns whether a difference was held back (paced, the link still busy).
bool LeanFlush(TLeanFlush AHow);
// The out-buffer was dropped unsent: what the caller's terminal shows is not known any more.
void LeanPurge();

}  // namespace comm_private
