// The caller's character set: CP437 bytes, or UTF-8 both ways.
#include <cstdint>
#include <string>
#include <string_view>

#include "comm_private.h"
#include "cp437.h"

using namespace comm_private;

namespace {

// Where the caller's outgoing text stands: glyphs are turned into UTF-8 only in plain text,
// never inside an escape sequence, a device control string (sixel) or a music string.
enum class TOutText : uint8_t {
  Text,
  Esc,       // after ESC
  CsiFirst,  // right after ESC [: N or | begins music
  Csi,       // the parameters
  Music,   // ESC [ N up to SO
  String,  // ESC P, ESC ], ... up to the string terminator
  StringEsc,
};

struct State {
  TUtf8Decoder FUtf8In;
  TOutText FOutText = TOutText::Text;
};
State g;

// The caller's text for a UTF-8 terminal: each CP437 glyph byte as its Unicode character;
// control bytes, escape and control sequences, sixel data and music strings as they are.
// A sequence split over two writes is still followed.
void AppendUtf8(std::string_view AText, std::string &AOut) {
  for (char C : AText) {
    const uint8_t B = static_cast<uint8_t>(C);
    TOutText &S = g.FOutText;
    switch (S) {
      case TOutText::Text:
        if (B == 0x1B) S = TOutText::Esc;
        break;
      case TOutText::Esc:
        if (B == '[') {
          S = TOutText::CsiFirst;
        } else if (B == 'P' || B == ']' || B == 'X' || B == '^' || B == '_') {
          S = TOutText::String;  // DCS (sixel), OSC, SOS, PM, APC
        } else if (B != 0x1B) {
          S = TOutText::Text;
        }
        break;
      case TOutText::CsiFirst:
      case TOutText::Csi:
        if ((B == 'N' || B == '|') && S == TOutText::CsiFirst) {
          S = TOutText::Music;
        } else if (B >= 0x40 || B == 0x1B) {
          // The final byte; or a byte that breaks the sequence off (read afresh below).
          S = B == 0x1B ? TOutText::Esc : TOutText::Text;
          if (B < 0x7F) {
            AOut += C;
            continue;
          }
        } else {
          S = TOutText::Csi;
        }
        break;
      case TOutText::Music:
        if (B == 0x0E) S = TOutText::Text;
        AOut += C;
        continue;
      case TOutText::String:
        if (B == 0x1B) S = TOutText::StringEsc;
        if (B == 0x07) S = TOutText::Text;
        AOut += C;
        continue;
      case TOutText::StringEsc:
        S = B == '\\' ? TOutText::Text : B == 0x1B ? TOutText::StringEsc : TOutText::String;
        AOut += C;
        continue;
    }
    if (B >= 0x80 && S == TOutText::Text) {
      AOut += Cp437Glyph(B, true);
    } else {
      AOut += C;
    }
  }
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

std::string_view comm_private::ForCaller(std::string_view AText, std::string &AConverted) {
  if (!Link.Utf8) return AText;
  AConverted.reserve(AText.size() + AText.size() / 2);
  AppendUtf8(AText, AConverted);
  return AConverted;
}

void comm_private::CharsetReset(bool AOut) {
  g.FUtf8In = TUtf8Decoder{};
  if (AOut) g.FOutText = TOutText::Text;
}
