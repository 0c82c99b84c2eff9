// The caller's character set: CP437 bytes, or UTF-8 both ways.
#include <cstdint>
#include <string>
#include <string_view>

#include "comm_private.h"
#include "cp437.h"
#include "tokens.h"

using namespace comm_private;

namespace {

struct State {
  TUtf8Decoder FUtf8In;
  TTokenizer FOut;  // where the caller's outgoing text stands
};
State g;

// One call's conversion: the text's bytes up to Copied are in Out.
struct TConversion {
  const char *Copied;
  std::string &Out;

  // The bytes from Copied up to AFrom as they are, then AGlyphs each as its character.
  void Convert(const char *AFrom, std::string_view AGlyphs) {
    Out.append(Copied, static_cast<size_t>(AFrom - Copied));
    for (char c : AGlyphs) {
      const auto b = static_cast<uint8_t>(c);
      if (b < 0x80) {
        Out += c;
      } else {
        Out += Cp437Glyph(b, true);
      }
    }
    Copied = AGlyphs.data() + AGlyphs.size();
  }
};

void ConvertText(void *ACtx, std::string_view ARun) { static_cast<TConversion *>(ACtx)->Convert(ARun.data(), ARun); }

// A byte from 0x80 that breaks a sequence off is still a glyph.
void ConvertBreak(void *ACtx, uint8_t AFinal) {
  if (AFinal < 0x80) return;
  const char *final = g.FOut.After - 1;
  static_cast<TConversion *>(ACtx)->Convert(final, std::string_view(final, 1));
}

void ConvertBrokenCsi(void *ACtx, const TTokCsi &ACsi) {
  if (ACsi.Broken) ConvertBreak(ACtx, ACsi.Final);
}

// Glyphs become UTF-8 only in text: escape and control sequences, strings (sixel) and music
// strings go as they are.
const TTokHooks CONVERTER = [] {
  TTokHooks h;
  h.Text = ConvertText;
  h.Esc = ConvertBreak;
  h.Csi = ConvertBrokenCsi;
  return h;
}();

// The caller's text for a UTF-8 terminal: each CP437 glyph byte as its Unicode character;
// control bytes, escape and control sequences, sixel data and music strings as they are.
// A sequence split over two writes is still followed.
void AppendUtf8(std::string_view AText, std::string &AOut) {
  TConversion conversion{AText.data(), AOut};
  TokFeed(g.FOut, AText, CONVERTER, &conversion);
  AOut.append(conversion.Copied, static_cast<size_t>(AText.data() + AText.size() - conversion.Copied));
}

}  // namespace

// From a UTF-8 caller, a character becomes its CP437 byte once whole, and one without a
// CP437 form is dropped (its bytes would read as keys).
void comm_private::TakeData(char AC) {
  if (Link.Utf8) {
    const int32_t Code = Utf8Feed(g.FUtf8In, static_cast<uint8_t>(AC));
    if (Code < 0) return;
    const int Ch = Cp437FromUnicode(static_cast<uint32_t>(Code));
    if (Ch < 0) return;
    AC = static_cast<char>(Ch);
  }
  LineTake(AC);
}

std::string_view comm_private::ForUtf8Caller(std::string_view AText, std::string &AConverted) {
  AConverted.reserve(AText.size() + AText.size() / 2);
  AppendUtf8(AText, AConverted);
  return AConverted;
}

void comm_private::CharsetReset(bool AOut) {
  g.FUtf8In = TUtf8Decoder{};
  if (AOut) TokReset(g.FOut);
}
