// Terminal key sequences to the keys a PC gives, for the caller's keys and the sysop's
// keyboard alike: one table of what terminals send, one decoder over it. The decoder holds
// no clock of its own: each byte and each tick comes with the time, so a lone ESC is told
// from the start of a sequence by the caller's ticks, never by a sleep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The longest sequence looked at; a longer one is dropped whole.
constexpr size_t KEY_DECODER_MAX_SEQUENCE = 16;

struct TDecodedKey {
  uint8_t Ch = 0;         // the character, or for an extended key its PC scan code
  bool Extended = false;
};

// What one byte or one tick gave: never more keys than the bytes they came from.
struct TDecodedKeys {
  TDecodedKey Keys[KEY_DECODER_MAX_SEQUENCE + 1];
  size_t Count = 0;
};

struct TKeyDecoder {
  // How long the next byte of a sequence may take; ESC followed by nothing is the ESC key.
  uint64_t WaitMs = 500;
  // ESC and a letter or digit is Alt and that key, and a sequence cut short by the wait is
  // the keys as typed (a keyboard at hand); otherwise a cut sequence is dropped (a caller's
  // link, where a cut sequence is the line's fault).
  bool AltKeys = false;
  // A sequence begun: ESC and what followed it so far.
  uint8_t Seq[KEY_DECODER_MAX_SEQUENCE] = {};
  size_t Len = 0;
  bool Discarding = false;  // the rest of an overlong sequence goes, up to its final byte
  uint64_t Last = 0;        // when its last byte came
  // Cursor-position reports the door asked for and has not had: swallowed when they come.
  uint32_t RepliesOwed = 0;
  uint32_t RepliesCame = 0;  // ... and those swallowed, counted up for the owner to take
  bool Held = false;  // the begun sequence is such a reply: no wait cuts it
};

// Takes one byte; the keys it completes are added to AOut.
void KeyDecoderFeed(TKeyDecoder &ADecoder, uint8_t AByte, uint64_t ANowMs, TDecodedKeys &AOut);
// Ends a begun sequence whose wait is over by ANowMs; the keys it gives are added to AOut.
void KeyDecoderTick(TKeyDecoder &ADecoder, uint64_t ANowMs, TDecodedKeys &AOut);
// A sequence is begun and waits for more.
bool KeyDecoderPending(const TKeyDecoder &ADecoder);
// When the begun sequence's wait is over (UINT64_MAX: nothing begun, or a reply that waits).
uint64_t KeyDecoderDue(const TKeyDecoder &ADecoder);
// The terminal owes ACount cursor-position reports (ESC [ row ; col R) that nobody waits for
// any more, the first perhaps begun (ABegun, its bytes so far): they are no keys.
void KeyDecoderExpectReplies(TKeyDecoder &ADecoder, uint32_t ACount, std::string_view ABegun, uint64_t ANowMs);
