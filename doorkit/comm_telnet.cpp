// Telnet on the caller's link: the commands the caller's client sends taken out of what it
// types, and what the door announces.
#include <cstddef>
#include <cstdint>

#include "comm_private.h"

using namespace comm_private;

namespace {

// Where the caller's stream stands between telnet commands; a command split over two
// receives is still taken whole.
enum class TTelnet : uint8_t {
  Data,
  Iac,     // an IAC: a command byte follows (or a second IAC, a data byte 255)
  Option,  // IAC WILL/WONT/DO/DONT: the option byte follows
  Sb,      // inside a subnegotiation: nothing of it is data
  SbIac,   // an IAC inside a subnegotiation: SE ends it, a second IAC is part of it
};

// The longest subnegotiation taken as one: a client that never sends its IAC SE must not
// swallow the caller's keys for good. Window sizes and terminal types fit many times over.
constexpr size_t TELNET_SB_LIMIT = 64;

constexpr uint8_t TELNET_SE = 0xF0;
constexpr uint8_t TELNET_SB = 0xFA;
constexpr uint8_t TELNET_WILL = 0xFB;
constexpr uint8_t TELNET_DONT = 0xFE;
constexpr uint8_t TELNET_IAC = 0xFF;
constexpr uint8_t TELNET_NAWS = 31;
// The longest subnegotiation kept to be read (a window-size report is 5 bytes).
constexpr size_t SB_KEEP = 8;

struct State {
  TTelnet FTelnet = TTelnet::Data;
  size_t FSbLength = 0;       // bytes of the open subnegotiation so far
  uint8_t FSb[SB_KEEP] = {};  // the subnegotiation being received, IAC IAC taken as one byte
  size_t FSbLen = 0;
  uint16_t FCols = 0, FRows = 0;  // the caller's last window-size report
};
State g;

// A subnegotiation has ended with IAC SE: a window-size report is kept.
void TakeSubnegotiation() {
  if (g.FSbLen == 5 && g.FSb[0] == TELNET_NAWS) {
    g.FCols = static_cast<uint16_t>((g.FSb[1] << 8) | g.FSb[2]);
    g.FRows = static_cast<uint16_t>((g.FSb[3] << 8) | g.FSb[4]);
  }
  g.FSbLen = 0;
}

void KeepSb(uint8_t AB) {
  if (g.FSbLen < SB_KEEP) g.FSb[g.FSbLen] = AB;
  if (g.FSbLen <= SB_KEEP) g.FSbLen++;  // longer than kept: no report of ours
}

// The byte after an IAC.
void TakeCommand(char AC) {
  const uint8_t B = static_cast<uint8_t>(AC);
  if (B == TELNET_IAC) {
    g.FTelnet = TTelnet::Data;
    TakeData(AC);
  } else if (B >= TELNET_WILL && B <= TELNET_DONT) {
    g.FTelnet = TTelnet::Option;
  } else if (B == TELNET_SB) {
    g.FTelnet = TTelnet::Sb;
    g.FSbLength = 0;
    g.FSbLen = 0;
  } else {
    g.FTelnet = TTelnet::Data;  // NOP, GA, AYT, ...: two bytes in all
  }
}

}  // namespace

// The caller's client talks telnet back: answers to our two announcements (DO BINARY,
// DO ECHO), offers of its own (WILL NAWS, WILL TTYPE, DO SGA, ...), a window-size report
// whenever the caller resizes. None of it is a key: in a window-size report a width of 81
// would read as 'Q' and a height of 27 as ESC. Commands are dropped, subnegotiations
// whatever their length with them (nothing of one is held but the state), and IAC IAC
// is one data byte 255; the line ends are folded in the data that is left.
// Nothing is answered. The client's DO/DONT acknowledge what we announced; its own offers
// go unanswered, and an option never agreed to stays off, so the door has no need to
// refuse them (what a client sends regardless, such as a window size, is dropped above).
// Fills the empty buffer; the result is never longer than the receive.
void comm_private::TelnetTake(const char *AData, size_t ALen) {
  LineStart();
  for (size_t I = 0; I < ALen; I++) {
    const char C = AData[I];
    const uint8_t B = static_cast<uint8_t>(C);
    switch (g.FTelnet) {
      case TTelnet::Data:
        if (B == TELNET_IAC && !Link.Stdio) {
          g.FTelnet = TTelnet::Iac;
        } else {
          TakeData(C);
        }
        break;
      case TTelnet::Iac:
        TakeCommand(C);
        break;
      case TTelnet::Option:
        g.FTelnet = TTelnet::Data;
        break;
      case TTelnet::Sb:
        if (B == TELNET_IAC) {
          g.FTelnet = TTelnet::SbIac;
        } else if (++g.FSbLength > TELNET_SB_LIMIT) {
          // No end in sight: what follows is the caller's again.
          g.FTelnet = TTelnet::Data;
          TakeData(C);
        } else {
          KeepSb(B);
        }
        break;
      case TTelnet::SbIac:
        if (B == TELNET_SE) {
          g.FTelnet = TTelnet::Data;
          TakeSubnegotiation();
        } else if (B == TELNET_IAC) {
          g.FTelnet = TTelnet::Sb;
          KeepSb(B);
        } else {
          // A client that left out its SE: the subnegotiation ends at this command, and
          // the caller's keys after it are not swallowed up to some later SE.
          TakeCommand(C);
        }
        break;
    }
  }
}

void comm_private::TelnetReset() {
  g.FTelnet = TTelnet::Data;
  g.FSbLen = 0;
}

void comm_private::TelnetWindowSize(uint16_t &ACols, uint16_t &ARows) {
  ACols = g.FCols;
  ARows = g.FRows;
}

void comm_private::TelnetClear() { g = State{}; }
