// The lean wire against the full stream, on an independent terminal (libvterm): whatever a
// door writes, wherever the link sends, the caller's screen under the lean wire is the one
// the full stream gives. The caller's terminal has its own colours (black on white) and is
// 80x25 or 80x24, its size told to the door or not.
// The first byte chooses the terminal and how the rest is cut into writes; a write whose
// first byte has its top bit set is followed by a send. What this emulator does not take
// as a PC does is left out: bytes 0x80-0x9F (its C1 controls, CP437 glyphs to a door) become
// 0xA0-0xBF, 0xFF becomes 0xFE, and strings (sixel, OSC, ...), which it reads past their end, do not start.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comm_internal.h"
#include "doorkit/comm.h"
#include "vtshot.h"

namespace {

// The door's bytes as the emulator can be trusted with them.
std::string ForEmulator(const uint8_t *AData, size_t ASize) {
  std::string Out(reinterpret_cast<const char *>(AData), ASize);
  for (size_t I = 0; I < Out.size(); ++I) {
    const auto B = static_cast<uint8_t>(Out[I]);
    if (B >= 0x80 && B <= 0x9F) Out[I] = static_cast<char>(B + 0x20);
    if (B == 0xFF) Out[I] = '\xFE';  // drawn or not by what follows it, in this emulator
    if (I > 0 && Out[I - 1] == '\x1b' && (B == 'P' || B == ']' || B == 'X' || B == '^' || B == '_')) Out[I] = '[';
  }
  return Out;
}

std::string Drain(int AFd) {
  std::string Got;
  char Buf[65536];
  ssize_t N;
  while ((N = recv(AFd, Buf, sizeof Buf, MSG_DONTWAIT)) > 0) Got.append(Buf, static_cast<size_t>(N));
  return Got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize < 1) return 0;
  int Fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, Fds) != 0) return 0;
  const int Rows = AData[0] & 1 ? 24 : 25;
  TVtScreen Full(80, Rows, false), Lean(80, Rows, false);
  Full.DefaultAttr = Lean.DefaultAttr = 0x70;
  TTelnetData Telnet;
  CommReset();
  CommSetSendTimeout(0);
  CommOpen(Fds[0]);
  Drain(Fds[1]);
  if (AData[0] & 2) CommSetScreenSize(80, static_cast<uint16_t>(Rows));
  CommSetLean(true);
  const size_t Piece = 1 + (AData[0] >> 2) % 32;
  const std::string Door = ForEmulator(AData + 1, ASize - 1);
  for (size_t At = 0; At < Door.size(); At += Piece) {
    const std::string Text = Door.substr(At, Piece);
    VtFeed(Full, Text);
    CommWrite(Text);
    if (!(AData[At + 1] & 0x80)) continue;
    CommFlushOutBuffer();
    const std::string Wire = Telnet.Take(Drain(Fds[1]));
    VtFeed(Lean, Wire);
    const std::string Diff = VtShotDifference(VtShot(Full), VtShot(Lean));
    if (!Diff.empty()) {
      std::fprintf(stderr, "the lean wire's screen differs after byte %zu: %s\n", At + Text.size(), Diff.c_str());
      std::abort();
    }
  }
  CommSetLean(false);
  CommClose(false);
  close(Fds[1]);
  CommReset();
  return 0;
}
