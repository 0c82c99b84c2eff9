// The lean wire against the full stream, on an independent terminal (libvterm): whatever a
// door writes, wherever the link sends, the caller's screen under the lean wire is the one
// the full stream gives. The caller's terminal has its own colours (black on white) and is
// 80x25 or 80x24, its size told to the door or not.
//
// The input is read as a door's output made of what doors write (text, moves, colours, line
// ends, erases, saved cursors, notes, strings, modes, the last column), cut into writes
// anywhere, with sends in between. Malformed sequences are fuzz_leanwire's: this emulator
// reads some of them as no PC terminal does, and crashes on others.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm_internal.h"
#include "doorkit/ansi.h"
#include "doorkit/comm.h"
#include "vtshot.h"

namespace {

struct TInput {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  uint32_t Next(uint32_t AMod) { return At < Size ? Data[At++] % AMod : 0; }
  std::string Num(uint32_t AMod) { return std::to_string(Next(AMod)); }
};

// One piece of what doors write, on a screen of ARows.
std::string Piece(TInput &AIn, int ARows) {
  const uint32_t Rows = static_cast<uint32_t>(ARows);
  std::string S;
  switch (AIn.Next(20)) {
    case 0: case 1: case 2: case 3: case 4:  // text: ASCII, and CP437 glyphs this emulator takes as one glyph each (not 0xFF)
      for (uint32_t I = 0, N = AIn.Next(16) + 1; I < N; ++I) {
        const uint32_t C = AIn.Next(0xBE);
        S += static_cast<char>(C < 0x5F ? 0x20 + C : 0xA0 + (C - 0x5F));
      }
      return S;
    case 5: return "\x1b[" + std::to_string(AIn.Next(Rows + 2) + 1) + ";" + std::to_string(AIn.Next(84) + 1) + (AIn.Next(2) ? "H" : "f");
    case 6: return AnsiTextAttr(static_cast<uint8_t>(AIn.Next(256)));
    case 7: return AIn.Next(2) ? AnsiTextColour(static_cast<uint8_t>(AIn.Next(16))) : AnsiTextBackground(static_cast<uint8_t>(AIn.Next(8)));
    case 8: return "\x1b[" + AIn.Num(30) + "ABCD"[AIn.Next(4)];
    case 9: {
      const char *Ends[] = {"\r", "\n", "\b", "\r\n", "\x07", "\t"};
      return Ends[AIn.Next(6)];
    }
    case 10: {
      static const int SGR[] = {0, 1, 5, 22, 25, 7, 4, 39, 49, 2};
      S = "\x1b[";
      for (uint32_t I = 0, N = AIn.Next(4); I <= N; ++I) {
        if (I) S += ';';
        const uint32_t P = AIn.Next(26);
        S += std::to_string(P < 10 ? SGR[P] : (P < 18 ? 30 + P - 10 : 40 + P - 18));
      }
      return S + 'm';
    }
    case 11: return AIn.Next(2) ? "\x1b[K" : "\x1b[" + AIn.Num(3) + "K";
    case 12: return AIn.Next(3) ? "\x1b[" + AIn.Num(3) + "J" : "\x1b[2J\x1b[1;1H";
    case 13: {
      const char *Saves[] = {"\x1b[s", "\x1b[u", "\x1b" "7", "\x1b" "8"};
      return Saves[AIn.Next(4)];
    }
    case 14: return std::string("\x1b[s\x1b[1;1H\x1b[") + "N|"[AIn.Next(2)] + "MB T160 O" + AIn.Num(6) + " " + "CDEFGAB"[AIn.Next(7)] + "16\x0e\x1b[u";
    case 15: return AIn.Next(2) ? "\x1b[?25l" : "\x1b[?25h";
    case 16: return "\x1b[" + AIn.Num(3) + "LMSTP@X"[AIn.Next(7)];
    case 17: {  // to the last column, the bottom-right cell now and then
      const uint32_t Row = AIn.Next(4) ? AIn.Next(Rows) + 1 : Rows;
      return "\x1b[" + std::to_string(Row) + ";" + std::to_string(78 + AIn.Next(3)) + "Hxyz" + (AIn.Next(2) ? "\r\n" : "");
    }
    case 18: {  // strings ended each way terminals end them, a sequence longer than any door's
      const char *Strings[] = {"\x1bPq#0;2;0;0;0#0~~@@~~-\x1b\\", "\x1b]2;Vantorama\x07", "\x1b]2;Vantorama\x1b\\",
                               "\x1bPq#0~~\x18", "\x1b_x\x1a", "\x1bPq#0~~\x07",
                               "\x1b[000000000000000000000000000000000000000000000000000000000000000000000m"};
      return Strings[AIn.Next(7)];
    }
    default: {  // the same banner drawn again where it stood, as doors redraw
      const char *At[] = {"1;1", "1;9", "12;30", "24;30", "25;60"};
      return std::string("\x1b[") + At[AIn.Next(5)] + "H\x1b[0;33m\x1b[44mVANTORAMA 2025";
    }
  }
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
  const int Rows = AData[0] & 1 ? 24 : 25;
  const size_t Cut = 1 + (AData[0] >> 2) % 32;  // the longest write
  // The door's output, and after which of its bytes the link sends.
  TInput In{AData, ASize, 1};
  std::string Door = "\x1b[2J\x1b[1;1H";
  std::vector<size_t> Sends;
  while (In.At < In.Size) {
    Door += Piece(In, Rows);
    if (In.Next(3) == 0) Sends.push_back(Door.size());
  }
  Sends.push_back(Door.size());

  int Fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, Fds) != 0) return 0;
  TVtScreen Full(80, Rows, false), Lean(80, Rows, false);
  Full.DefaultAttr = Lean.DefaultAttr = 0x70;
  TTelnetData Telnet;
  CommReset();
  CommSetSendTimeout(0);
  CommOpen(Fds[0]);
  Drain(Fds[1]);
  if (AData[0] & 2) CommSetScreenSize(80, static_cast<uint16_t>(Rows));
  CommSetLean(true);
  size_t At = 0;
  for (const size_t Send : Sends) {
    while (At < Send) {
      const std::string Text = Door.substr(At, std::min(Cut, Send - At));
      VtFeed(Full, Text);
      CommWrite(Text);
      At += Text.size();
    }
    CommFlushOutBuffer();
    VtFeed(Lean, Telnet.Take(Drain(Fds[1])));
    const std::string Diff = VtShotDifference(VtShot(Full), VtShot(Lean));
    if (!Diff.empty()) {
      std::fprintf(stderr, "the lean wire's screen differs after byte %zu: %s\n", At, Diff.c_str());
      std::abort();
    }
  }
  CommSetLean(false);
  CommClose(false);
  close(Fds[1]);
  CommReset();
  return 0;
}
