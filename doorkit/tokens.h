// The one reader of the byte stream a door writes: where text runs, controls, escape and
// control sequences, strings (DCS and sixel, OSC, SOS, PM, APC) and music strings begin and
// end. Its users (the local interpreter, the UTF-8 conversion for callers, the lean wire's
// model) each keep a TTokenizer and act on what it hands their hooks; a sequence split over
// two calls is still read whole. Private to the kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Where the reader stands between two bytes.
enum class TTokState : uint8_t {
  Ground,     // text
  Escape,     // after ESC
  CsiEntry,   // right after ESC [: N, | or M begins music
  CsiParam,   // the parameters
  String,     // ESC P, ESC ], ESC X, ESC ^ or ESC _ up to its end
  StringEsc,  // an ESC inside a string: \ ends it as ST, any other byte begins a new sequence
  Music,      // ESC [ N, ESC [ | or ESC [ M up to SO
};

// The most parameters one sequence keeps; later ones go to the ExtraParam hook.
constexpr int TOK_MAX_PARAMS = 32;
// The most bytes of one escape or control sequence kept as they came (ESC included).
constexpr uint32_t TOK_MAX_SEQUENCE = 64;

struct TTokenizer {
  TTokState State = TTokState::Ground;
  int64_t Value = 0;  // the digits read so far of the open parameter
  int Count = 0;      // parameters kept so far
  int32_t Params[TOK_MAX_PARAMS] = {};
  uint8_t Private = 0;       // the first of < = > ? in the sequence, or 0
  uint8_t Intermediate = 0;  // a space in the sequence, or 0
  bool Bare = true;          // no parameter byte at all so far
  uint32_t SeqLen = 0;       // bytes of an open sequence kept from earlier calls
  char Seq[TOK_MAX_SEQUENCE] = {};
  // In an Esc or Csi hook: just past its final byte, in the text handed to TokFeed. In a
  // StringEnd or MusicEnd hook: just past the byte that ended it; for an ESC that ended a
  // string, where the sequence it begins goes on (the text's start if the ESC came earlier).
  const char *After = nullptr;
};

// A control sequence, whole. Parameter k is Params[k - 1]; one left empty, and one with more
// digits than a signed 32-bit number holds, is 0; ESC [ m has the one parameter 0.
struct TTokCsi {
  const int32_t *Params;
  int Count;             // at least 1, at most TOK_MAX_PARAMS
  uint8_t Private;       // the first of < = > ? (skipped wherever it stands), or 0
  uint8_t Intermediate;  // a space (skipped wherever it stands), or 0
  uint8_t Final;
  // Ended by a byte no terminal takes as a final (a control, ESC, 0x21-0x2F, ":", DEL or a
  // byte from 0x80): that byte is Final, and is used up with the sequence.
  bool Broken;
  bool Bare;                // no parameter bytes at all (ESC [ H)
  std::string_view Bytes;  // the sequence as it came, ESC to final, cut at TOK_MAX_SEQUENCE
};

// What the reader found. Every hook may be left null; Text only sees what lies in the
// buffer handed to TokFeed, so a user may tell its bytes from the rest by their place.
struct TTokHooks {
  // A run of text: every byte up to the next ESC; without a Control hook the C0 controls
  // (CR, LF, BS, BEL, CAN, ...) are part of the run.
  void (*Text)(void *ACtx, std::string_view ARun) = nullptr;
  // A C0 control byte in text (ESC aside).
  void (*Control)(void *ACtx, uint8_t AByte) = nullptr;
  // ESC and one byte that opens neither a control sequence nor a string: an ESC sequence
  // (ESC 7, ESC c, ESC ( ...), or a byte that breaks the ESC off (ESC ESC, ESC CR).
  void (*Esc)(void *ACtx, uint8_t AFinal) = nullptr;
  void (*Csi)(void *ACtx, const TTokCsi &ACsi) = nullptr;
  // A parameter past TOK_MAX_PARAMS, as it comes; ACsi holds the kept ones.
  void (*ExtraParam)(void *ACtx, const TTokCsi &ACsi, int32_t AValue) = nullptr;
  // A string opens (AKind: P, ], X, ^ or _), its data in runs, and it ends. AEnd is the byte
  // that ended it: \ for ST (ESC \), BEL, CAN or SUB; or ESC, which then opens a new
  // sequence.
  void (*StringStart)(void *ACtx, uint8_t AKind) = nullptr;
  void (*StringData)(void *ACtx, std::string_view AData) = nullptr;
  void (*StringEnd)(void *ACtx, uint8_t AEnd) = nullptr;
  // A music string opens (AForm: N, | or M), its text in runs, and it ends: SO, CAN or SUB;
  // or ESC, which then opens a new sequence.
  void (*MusicStart)(void *ACtx, uint8_t AForm) = nullptr;
  void (*MusicData)(void *ACtx, std::string_view AData) = nullptr;
  void (*MusicEnd)(void *ACtx, uint8_t AEnd) = nullptr;
};

// Reads AText on from where the last call stopped.
void TokFeed(TTokenizer &ATok, std::string_view AText, const TTokHooks &AHooks, void *ACtx);
// Back to text, nothing open.
void TokReset(TTokenizer &ATok);

// The same reader for a user on the hot path (the local interpreter, on every write of the
// door's), whose hooks the compiler sees: THandler has the members of TTokHandler, which
// does nothing, hiding those it acts on.
struct TTokHandler {
  bool Controls() const { return false; }  // true: C0 controls come to Control, apart from the text
  void Text(std::string_view) {}
  void Control(uint8_t) {}
  void Esc(uint8_t) {}
  void Csi(const TTokCsi &) {}
  void ExtraParam(const TTokCsi &, int32_t) {}
  void StringStart(uint8_t) {}
  void StringData(std::string_view) {}
  void StringEnd(uint8_t) {}
  void MusicStart(uint8_t) {}
  void MusicData(std::string_view) {}
  void MusicEnd(uint8_t) {}
};
template <class THandler>
void TokRead(TTokenizer &ATok, std::string_view AText, THandler &AHandler);

#include "tokens_read.h"
