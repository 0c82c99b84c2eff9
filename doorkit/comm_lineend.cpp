// The caller's line ends, and the received bytes not read yet.
#include <cstddef>
#include <cstdint>

#include "comm_private.h"

using namespace comm_private;

namespace {

// What the last receive ended with, so that a line end split over two receives
// still folds to one CR.
enum class TLineEnd : uint8_t {
  None,
  CR,    // a CR: an LF or NUL right after it belongs to it
  CRLF,  // a CR LF: a NUL right after it belongs to it as well
};

struct State {
  // The caller's data bytes (telnet taken out, line ends folded), not read yet:
  // FBuffer[FHead..FTail). One receive at most, so a caller who floods the door leaves the
  // rest waiting in the kernel.
  char FBuffer[RECEIVE_SIZE];
  size_t FHead = 0;
  size_t FTail = 0;
  TLineEnd FLineEnd = TLineEnd::None;
};
State g;

}  // namespace

void comm_private::LineTake(char AC) {
  if (g.FLineEnd == TLineEnd::CR && AC == '\n') {
    g.FLineEnd = TLineEnd::CRLF;
    return;
  }
  if (g.FLineEnd != TLineEnd::None && AC == '\0') {
    g.FLineEnd = TLineEnd::None;
    return;
  }
  g.FLineEnd = TLineEnd::None;
  if (AC == '\r') {
    g.FLineEnd = TLineEnd::CR;
  } else if (AC == '\n') {
    AC = '\r';
  }
  g.FBuffer[g.FTail++] = AC;
}

void comm_private::LineStart() {
  g.FHead = 0;
  g.FTail = 0;
}

void comm_private::LineReset() { g.FLineEnd = TLineEnd::None; }

bool comm_private::LineEmpty() { return g.FHead == g.FTail; }

size_t comm_private::LineHeld() { return g.FTail - g.FHead; }

char comm_private::LinePeek() { return g.FBuffer[g.FHead]; }

char comm_private::LineRead() { return g.FBuffer[g.FHead++]; }
