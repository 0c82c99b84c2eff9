// A datagram on a node's socket as another node (or anything of the board's user) may send
// it: what is taken as a line is one line on every screen, within its bounds, and goes out
// again as the same line.
#include <cstdint>
#include <string>
#include <string_view>

#include "multinode_internal.h"

namespace {

bool OneLine(const std::string &AText) {
  for (const char C : AText)
    if (static_cast<uint8_t>(C) < 0x20 || C == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TMultiMessage M;
  if (!MultiGetLine(std::string_view(reinterpret_cast<const char *>(AData), ASize), M)) return 0;
  if (M.From <= 0 || M.Text.size() > MULTI_TEXT_MAX || !OneLine(M.Text) || !OneLine(M.FromAlias)) __builtin_trap();
  std::string Again;
  MultiPutLine(Again, M.From, M.FromAlias, M.ToAll, M.Text);
  TMultiMessage N;
  if (!MultiGetLine(Again, N) || N.From != M.From || N.FromAlias != M.FromAlias || N.ToAll != M.ToAll ||
      N.Text != M.Text)
    __builtin_trap();
  return 0;
}
