/*
 * Converts CP437 bytes into what a terminal shows, and turns UTF-8 input back into CP437. Two
 * 256-entry glyph tables are built at compile time from CP437_UNICODE: one holds each byte's UTF-8
 * encoding, the other holds one printable byte per character. Cp437Glyph and Cp437Text only read
 * those tables, so output needs no setup at run time. Going the other way, Utf8Feed builds code
 * points a byte at a time in a TUtf8Decoder the caller holds, and Cp437FromUnicode looks a
 * finished code point up in the same table.
 */
#include <array>

#include "console_parts.h"
#include "cp437.h"

namespace {

// What a PC shows for each byte, control bytes included.
constexpr uint16_t CP437_UNICODE[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Printable stand-ins for the glyphs of the control bytes, for terminals without Unicode.
constexpr char CONTROL_STANDINS[] = " oo****.ooomf&&*><|!PS_|^v><L-^v";
// The assertion holds the string to 32 characters plus the terminating NUL, one for each byte
// BuildRaw replaces by index.
static_assert(sizeof(CONTROL_STANDINS) == 33);
// The same for 0x80-0x9F, which an 8-bit terminal takes as C1 controls (0x9B starts a
// control sequence): the letters without their accents, and the currency signs.
constexpr char C1_STANDINS[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPf";
static_assert(sizeof(C1_STANDINS) == 33);

// Three bytes are enough because each code point fed in is a uint16_t, which UTF-8 encodes in at
// most three bytes; only the first Len bytes of Bytes count, and no NUL follows them.
struct TGlyph {
  uint8_t Len;
  char Bytes[3];
};

// Example: 0x00E9 is below 0x800, so it takes two bytes, 0xC0|(0xE9>>6) = 0xC3 and
// 0x80|(0xE9&0x3F) = 0xA9.
constexpr TGlyph Utf8Of(uint16_t ACode) {
  TGlyph R{};
  if (ACode < 0x80) {
    R.Len = 1;
    R.Bytes[0] = static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    R.Len = 2;
    R.Bytes[0] = static_cast<char>(0xC0 | (ACode >> 6));
    R.Bytes[1] = static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    R.Len = 3;
    R.Bytes[0] = static_cast<char>(0xE0 | (ACode >> 12));
    R.Bytes[1] = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    R.Bytes[2] = static_cast<char>(0x80 | (ACode & 0x3F));
  }
  return R;
}

constexpr std::array<TGlyph, 256> BuildUtf8() {
  std::array<TGlyph, 256> R{};
  for (int I = 0; I < 256; I++) R[I] = Utf8Of(CP437_UNICODE[I]);
  return R;
}

// Each entry starts as the byte itself; then 0x00-0x1F, 0x80-0x9F and 0x7F (DEL) are overwritten,
// so each entry is one byte and none of those bytes reaches the terminal as it is.
constexpr std::array<TGlyph, 256> BuildRaw() {
  std::array<TGlyph, 256> R{};
  for (int I = 0; I < 256; I++) {
    R[I].Len = 1;
    R[I].Bytes[0] = static_cast<char>(I);
  }
  for (int I = 0; I < 32; I++) R[I].Bytes[0] = CONTROL_STANDINS[I];
  for (int I = 0; I < 32; I++) R[0x80 + I].Bytes[0] = C1_STANDINS[I];
  R[0x7F].Bytes[0] = '^';
  return R;
}

constexpr std::array<TGlyph, 256> UTF8_GLYPHS = BuildUtf8();
constexpr std::array<TGlyph, 256> RAW_GLYPHS = BuildRaw();

}  // namespace

// The view points into a constexpr table, so it stays valid for the whole program; it is not
// NUL-terminated.
std::string_view Cp437Glyph(uint8_t ACh, bool AUtf8) {
  const TGlyph &G = AUtf8 ? UTF8_GLYPHS[ACh] : RAW_GLYPHS[ACh];
  return {G.Bytes, G.Len};
}

// Searches the 128 upper entries one by one and returns the first match.
int Cp437FromUnicode(uint32_t ACode) {
  if (ACode < 0x80) return static_cast<int>(ACode);
  // Only the upper half: a symbol that the PC shows for a control byte (a smiley is 0x01)
  // would come back as a key.
  for (int I = 0x80; I < 256; I++) {
    if (CP437_UNICODE[I] == ACode) return I;
  }
  return -1;
}

// Trace: 0xC3 sets Code 3, Left 1, Min 0x80 and returns UTF8_MORE; 0xA9 then gives (3<<6)|0x29 =
// 0xE9, which is not below Min, so 0xE9 is returned. E0 80 80 builds 0, which is below 0x800 and
// so is rejected as overlong. A stray continuation byte leaves the state as it was.
int32_t Utf8Feed(TUtf8Decoder &AState, uint8_t AByte) {
  if (AByte >= 0x80 && AByte < 0xC0) {  // a continuation byte
    if (AState.Left == 0) return UTF8_INVALID;
    AState.Code = (AState.Code << 6) | (AByte & 0x3F);
    if (--AState.Left > 0) return UTF8_MORE;
    uint32_t Code = AState.Code;
    bool Overlong = Code < AState.Min;
    AState = TUtf8Decoder{};
    if (Overlong || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return UTF8_INVALID;
    return static_cast<int32_t>(Code);
  }
  // Anything else begins a character; a character cut short is dropped with it.
  AState = TUtf8Decoder{};
  if (AByte < 0x80) return AByte;
  // 0xC0 and 0xC1 are refused as lead bytes because they could only start overlong forms; leads of
  // 0xF5 and above would give code points beyond 0x10FFFF.
  if (AByte >= 0xC2 && AByte < 0xE0) AState = {static_cast<uint32_t>(AByte & 0x1F), 1, 0x80};
  else if (AByte >= 0xE0 && AByte < 0xF0) AState = {static_cast<uint32_t>(AByte & 0x0F), 2, 0x800};
  else if (AByte >= 0xF0 && AByte < 0xF5) AState = {static_cast<uint32_t>(AByte & 0x07), 3, 0x10000};
  else return UTF8_INVALID;
  return UTF8_MORE;
}

std::string Cp437Text(std::string_view AText, bool AUtf8) {
  std::string Out;
  // A lower bound only: with AUtf8 set, one input byte can become up to three output bytes.
  Out.reserve(AText.size());
  for (const char C : AText) Out += Cp437Glyph(static_cast<uint8_t>(C), AUtf8);
  return Out;
}
