// Test seams of the local ANSI interpreter. Door programs do not include this.
#pragma once

#include <cstddef>
#include <string_view>

#include "doorkit/ansi.h"
#include "tokens.h"

// The most parameters one sequence keeps; later ones still count as colours.
constexpr int ANSI_MAX_PARAMS = TOK_MAX_PARAMS;

// Back to the state at program start: no open sequence, saved cursor 1, 1, saved attribute 7.
void AnsiReset();
// Where the byte machine stands after the last call.
TAnsiParserState AnsiCurrentState();

// A sequence built in place, for the kit's own writes: the builders' bytes without a string
// made for each. The longest (AnsiBlink(false)) is 21 bytes.
struct TAnsiSequence {
  char Bytes[32];
  size_t Len = 0;
  std::string_view View() const { return {Bytes, Len}; }
};
TAnsiSequence AnsiGotoXYSequence(uint8_t AX, uint8_t AY);
TAnsiSequence AnsiTextAttrSequence(uint8_t AAttr);
TAnsiSequence AnsiTextBackgroundSequence(uint8_t AColour);
TAnsiSequence AnsiTextColourSequence(uint8_t AColour);
