// Whatever a door writes, the byte-stream reader hands its users the same pieces whether the
// bytes come whole or split; text runs lie in order in what was handed over; every sequence
// starts with ESC and keeps its bounds; and a CAN leaves nothing open (no user stays stuck
// inside a string). The first byte chooses the split and whether controls come apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tokens.h"

namespace {

void Require(bool ACondition) {
  if (!ACondition) std::abort();
}

struct TSeen {
  std::string Log;
  char Last = 0;  // the kind of run the log ends with
  std::string_view Input;
  const char *RunEnd = nullptr;  // the end of the last text run in this call's input

  void Run(char AKind, std::string_view AData) {
    if (Last != AKind) Log += AKind;
    Log += AData;
    Last = AKind;
  }
  void Add(char AKind, std::string_view AData) {
    Log += AKind;
    Log += AData;
    Log += '\n';
    Last = 0;
  }
};

TSeen &Seen(void *ACtx) { return *static_cast<TSeen *>(ACtx); }

void Text(void *ACtx, std::string_view ARun) {
  TSeen &s = Seen(ACtx);
  Require(!ARun.empty());
  Require(ARun.data() >= s.Input.data() && ARun.data() + ARun.size() <= s.Input.data() + s.Input.size());
  Require(s.RunEnd == nullptr || ARun.data() >= s.RunEnd);
  s.RunEnd = ARun.data() + ARun.size();
  s.Run('T', ARun);
}

void Csi(void *ACtx, const TTokCsi &ACsi) {
  Require(ACsi.Count >= 1 && ACsi.Count <= TOK_MAX_PARAMS);
  Require(!ACsi.Bytes.empty() && ACsi.Bytes[0] == '\x1b');
  Require(ACsi.Bytes.size() <= TOK_MAX_SEQUENCE);
  std::string e(ACsi.Bytes);
  e += ACsi.Broken ? '!' : '.';
  for (int i = 0; i < ACsi.Count; ++i) {
    Require(ACsi.Params[i] >= 0);
    e += std::to_string(ACsi.Params[i]) + ";";
  }
  Seen(ACtx).Add('S', e);
}

std::string Byte(uint8_t AByte) { return std::string(1, static_cast<char>(AByte)); }

TTokHooks MakeHooks(bool AControls) {
  TTokHooks h;
  h.Text = Text;
  if (AControls) h.Control = [](void *c, uint8_t b) { Seen(c).Add('C', Byte(b)); };
  h.Esc = [](void *c, uint8_t b) { Seen(c).Add('E', Byte(b)); };
  h.Csi = Csi;
  h.ExtraParam = [](void *c, const TTokCsi &, int32_t v) {
    Require(v >= 0);
    Seen(c).Add('X', std::to_string(v));
  };
  h.StringStart = [](void *c, uint8_t k) { Seen(c).Add('<', Byte(k)); };
  h.StringData = [](void *c, std::string_view d) { Seen(c).Run('D', d); };
  h.StringEnd = [](void *c, uint8_t e) { Seen(c).Add('>', Byte(e)); };
  h.MusicStart = [](void *c, uint8_t f) { Seen(c).Add('{', Byte(f)); };
  h.MusicData = [](void *c, std::string_view d) { Seen(c).Run('M', d); };
  h.MusicEnd = [](void *c, uint8_t e) { Seen(c).Add('}', Byte(e)); };
  return h;
}
const TTokHooks HOOKS[2] = {MakeHooks(false), MakeHooks(true)};

void Feed(TTokenizer &ATok, std::string_view AText, bool AControls, TSeen &ASeen) {
  ASeen.Input = AText;
  ASeen.RunEnd = nullptr;
  TokFeed(ATok, AText, HOOKS[AControls], &ASeen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize < 1) return 0;
  const bool controls = AData[0] & 1;
  const std::string_view text(reinterpret_cast<const char *>(AData + 1), ASize - 1);
  const size_t cut = text.empty() ? 0 : (AData[0] >> 1) * text.size() / 128;

  TTokenizer whole;
  TSeen w;
  Feed(whole, text, controls, w);

  TTokenizer split;
  TSeen s;
  Feed(split, text.substr(0, cut), controls, s);
  Feed(split, text.substr(cut), controls, s);
  Require(s.Log == w.Log);
  Require(split.State == whole.State);

  TSeen end;
  Feed(whole, "\x18", controls, end);
  Require(whole.State == TTokState::Ground);
  return 0;
}
