// The byte-stream reader: where each piece of what a door writes begins and ends, the same
// whether the bytes come whole or split anywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tokens.h"

namespace {

// Every hook call as a short line; runs split over calls are joined, as a user sees them
// when it only appends.
struct TLog {
  // Each hook call is appended here as a short entry, separated by single spaces.
  std::string Text;
  bool Controls = true;  // controls through their own hook
  std::vector<int32_t> Extra;

  // Run compares against this to tell whether the next piece of data continues the run the log
  // already ends with.
  char Last = 0;  // the kind of run the log ends with, 0 after anything else

  void Run(char AKind, std::string_view AData) {
    // Continuing a run drops its closing ')' so the new data lands inside the same parentheses:
    // T(ab) followed by "c" becomes T(abc). This is why a split feed can log the same text as a
    // whole one.
    if (Last == AKind) {
      Text.pop_back();
    } else {
      Text += (Text.empty() ? "" : " ") + std::string(1, AKind) + "(";
    }
    for (char c : AData) Text += Printable(static_cast<uint8_t>(c));
    Text += ')';
    Last = AKind;
  }
  void Add(const std::string &AEntry) {
    Text += (Text.empty() ? "" : " ") + AEntry;
    // After any other entry, the next run has to open fresh parentheses.
    Last = 0;
  }

  // Bytes 0x20 to 0x7E stand as themselves and any other byte becomes <XX>: 0x0D gives <0D>. hex
  // has room for the four characters and the terminator.
  static std::string Printable(uint8_t AByte) {
    if (AByte >= 0x20 && AByte < 0x7F) return std::string(1, static_cast<char>(AByte));
    char hex[8];
    std::snprintf(hex, sizeof(hex), "<%02X>", AByte);
    return hex;
  }
};

// The context pointer each hook receives is the TLog handed to TokFeed.
TLog &Log(void *ACtx) { return *static_cast<TLog *>(ACtx); }

// With AControls false, no Control hook is set. The cases then expect control bytes to arrive
// inside the text run instead, as in T(ab<0D><0A>...).
TTokHooks Hooks(bool AControls) {
  TTokHooks h;
  h.Text = [](void *c, std::string_view r) { Log(c).Run('T', r); };
  if (AControls) h.Control = [](void *c, uint8_t b) { Log(c).Add("C" + TLog::Printable(b)); };
  h.Esc = [](void *c, uint8_t b) { Log(c).Add("E" + TLog::Printable(b)); };
  // A sequence logs as S, its private marker, its parameters joined by ';', and its final byte.
  // "!" is added when Broken and "~" when Bare, so ESC[10;5H logs as S10;5H.
  h.Csi = [](void *c, const TTokCsi &s) {
    std::string e = "S";
    if (s.Private) e += static_cast<char>(s.Private);
    for (int i = 0; i < s.Count; ++i) e += (i ? ";" : "") + std::to_string(s.Params[i]);
    e += TLog::Printable(s.Final);
    if (s.Broken) e += "!";
    if (s.Bare) e += "~";
    Log(c).Add(e);
  };
  // Extra parameters are kept apart from Text, so only the parameters a TTokCsi holds appear in
  // the S entry.
  h.ExtraParam = [](void *c, const TTokCsi &, int32_t v) { Log(c).Extra.push_back(v); };
  h.StringStart = [](void *c, uint8_t k) { Log(c).Add("<" + TLog::Printable(k)); };
  h.StringData = [](void *c, std::string_view d) { Log(c).Run('D', d); };
  h.StringEnd = [](void *c, uint8_t e) { Log(c).Add(">" + TLog::Printable(e)); };
  h.MusicStart = [](void *c, uint8_t f) { Log(c).Add("{" + TLog::Printable(f)); };
  h.MusicData = [](void *c, std::string_view d) { Log(c).Run('M', d); };
  h.MusicEnd = [](void *c, uint8_t e) { Log(c).Add("}" + TLog::Printable(e)); };
  return h;
}

struct TCase {
  const char *Name;
  std::string Input;
  std::string Expected;
  bool Controls = true;
};

// Fed whole, and again split at every byte: the same hooks in the same order.
void RunAll(const std::vector<TCase> &ACases) {
  for (const TCase &c : ACases) {
    SCOPED_TRACE(c.Name);
    const TTokHooks hooks = Hooks(c.Controls);
    TLog whole;
    TTokenizer tok;
    TokFeed(tok, c.Input, hooks, &whole);
    EXPECT_EQ(whole.Text, c.Expected);
    // A whole feed of every case must end in Ground, so no case leaves a sequence or string
    // unfinished.
    EXPECT_EQ(tok.State, TTokState::Ground) << "nothing left open";
    // Cuts run from 1 to size-1, so both halves are non-empty and every possible split point is
    // tried once.
    for (size_t cut = 1; cut < c.Input.size(); ++cut) {
      TLog split;
      // The same tokenizer is reused, so each split starts from a reset state and a fresh log.
      TokReset(tok);
      TokFeed(tok, std::string_view(c.Input).substr(0, cut), hooks, &split);
      TokFeed(tok, std::string_view(c.Input).substr(cut), hooks, &split);
      EXPECT_EQ(split.Text, c.Expected) << "cut at " << cut;
    }
  }
}

// Plain text, C0 controls and two-byte ESC sequences.
TEST(TokensTest, TextControlsAndEscapes) {
  RunAll({
      {"text and controls", "ab\r\n\xB0\x7F" "c", "T(ab) C<0D> C<0A> T(<B0><7F>c)"},
      {"controls in the run without their hook", "ab\r\n\x18\x1A" "c", "T(ab<0D><0A><18><1A>c)",
       false},
      {"ESC and a byte", "\x1b" "7x\x1b" "c", "E7 T(x) Ec"},
      {"ESC ESC is a whole sequence", "\x1b\x1b[31mX", "E<1B> T([31mX)"},
      {"ESC with a control", "\x1b\rX", "E<0D> T(X)"},
      {"ESC ( B: the B is text", "\x1b(B", "E( T(B)"},
  });
}

// Parameter parsing, and the ways a sequence is broken off, with or without using up the breaking
// byte.
TEST(TokensTest, ControlSequences) {
  RunAll({
      {"cursor position", "\x1b[10;5H", "S10;5H"},
      {"empty parameters are 0", "\x1b[;H\x1b[m", "S0;0H S0m~"},
      {"private markers and spaces skipped anywhere", "\x1b[ ?>=<1 ;3 3m", "S?1;33m"},
      {"a number too long is 0", "\x1b[999999999999A", "S0A"},
      {"the largest number kept", "\x1b[2147483647L", "S2147483647L"},
      {"an intermediate breaks it off", "\x1b[!pX", "S0!!~ T(pX)"},
      {"a colon breaks it off", "\x1b[1:2m", "S1:! T(2m)"},
      {"a control breaks it off, used up", "\x1b[\rX", "S0<0D>!~ T(X)"},
      {"a high byte breaks it off", "\x1b[1\xB0X", "S1<B0>! T(X)"},
      {"ESC breaks it off, used up", "\x1b[3\x1b[31mX", "S3<1B>! T([31mX)"},
      {"DEL breaks it off", "\x1b[3\x7FX", "S3<7F>! T(X)"},
      {"[ and \\ are finals", "\x1b[1[\x1b[2\\", "S1[ S2\\"},
      {"N after a parameter is a final", "\x1b[1N\x1b[2MX", "S1N S2M T(X)"},
  });
}

// Each string kind ends at ST, BEL, CAN, SUB or a new ESC, and the ending byte is reported to
// StringEnd.
TEST(TokensTest, StringsEndForEveryone) {
  RunAll({
      {"sixel up to ST", "\x1bPq#1!3B\x1b\\X", "<P D(q#1!3B) >\\ T(X)"},
      {"OSC up to BEL", "\x1b]0;title\aX", "<] D(0;title) ><07> T(X)"},
      {"DCS up to BEL", "\x1bPq\aX", "<P D(q) ><07> T(X)"},
      {"APC, PM and SOS", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\", "<_ D(a) >\\ <^ D(b) >\\ <X D(c) >\\"},
      {"CAN ends a string", "\x1bPq##\x18\xB3", "<P D(q##) ><18> T(<B3>)"},
      {"SUB ends a string", "\x1b]2;x\x1a\xB3", "<] D(2;x) ><1A> T(<B3>)"},
      {"a new ESC ends a string and begins its sequence", "\x1bPq#\x1b[1;1H\xB3",
       "<P D(q#) ><1B> S1;1H T(<B3>)"},
      {"ESC ESC in a string", "\x1bPq\x1b\x1bX", "<P D(q) ><1B> E<1B> T(X)"},
      {"controls are data", "\x1bPq\r\n-\x1b\\", "<P D(q<0D><0A>-) >\\"},
  });
}

// The last case shows that a parameter before M makes it an ordinary sequence, not a music string.
TEST(TokensTest, MusicStringsInAllThreeForms) {
  RunAll({
      {"ESC [ N", "\x1b[NMB T160 O4 C16\x0eX", "{N M(MB T160 O4 C16) }<0E> T(X)"},
      {"ESC [ |", "\x1b[|T120 L8 CDE\x0e\xB3", "{| M(T120 L8 CDE) }<0E> T(<B3>)"},
      {"ESC [ M", "\x1b[MFT120L8CDE\x0e", "{M M(FT120L8CDE) }<0E>"},
      {"CAN ends it", "\x1b[NC\x18X", "{N M(C) }<18> T(X)"},
      {"a new ESC ends it and begins its sequence", "\x1b[NC\x1b[2J", "{N M(C) }<1B> S2J"},
      {"a parameter first: lines deleted", "\x1b[0M\x1b[1M", "S0M S1M"},
  });
}

TEST(TokensTest, ParametersPastTheKeptOnesGoToTheirHook) {
  std::string input = "\x1b[";
  // The expectations fit TOK_MAX_PARAMS of 32. Parameters 1 to 32 are kept in the sequence, while
  // 33, 34, 35 and the final 9 reach ExtraParam in order.
  for (int i = 1; i <= TOK_MAX_PARAMS + 3; ++i) input += std::to_string(i) + ";";
  input += "9m";
  TLog log;
  TTokenizer tok;
  TokFeed(tok, input, Hooks(true), &log);
  EXPECT_EQ(log.Extra, (std::vector<int32_t>{33, 34, 35, 9}));
  EXPECT_EQ(log.Text.substr(0, 6), "S1;2;3");
  EXPECT_NE(log.Text.find(";32m"), std::string::npos);
}

TEST(TokensTest, SequenceBytesAreKeptAsTheyCame) {
  TTokenizer tok;
  std::string seen;
  TTokHooks hooks;
  // Only Csi is set here, and the context is the string that collects Bytes.
  hooks.Csi = [](void *c, const TTokCsi &s) { *static_cast<std::string *>(c) += s.Bytes; };
  TokFeed(tok, "\x1b[1;", hooks, &seen);
  TokFeed(tok, "31m", hooks, &seen);
  EXPECT_EQ(seen, "\x1b[1;31m");
  seen.clear();
  // 200 digits plus ESC, [ and m exceed what is kept, so Bytes is expected to stop at
  // TOK_MAX_SEQUENCE.
  TokFeed(tok, "\x1b[" + std::string(200, '1') + "m", hooks, &seen);
  EXPECT_EQ(seen.size(), TOK_MAX_SEQUENCE);
}

// Where a string or a note ends, After tells where in the text handed over: just past its
// last byte, or for an ESC that ends a string, where the sequence it begins goes on.
TEST(TokensTest, WhereAStringOrANoteEndsIsTold) {
  // Tok sits inside the context so the end hooks can read Tok.After. Text marks the start of the
  // current write, so After minus Text is an offset into that write.
  struct TSeen {
    TTokenizer Tok;
    const char *Text = nullptr;
    std::vector<long> Ends;
  };
  TTokHooks hooks;
  // Both end hooks share one lambda and record offsets into the same list.
  hooks.StringEnd = hooks.MusicEnd = [](void *c, uint8_t) {
    auto &seen = *static_cast<TSeen *>(c);
    seen.Ends.push_back(seen.Tok.After - seen.Text);
  };
  const struct {
    const char *Name;
    std::vector<std::string> Writes;
    std::vector<long> Ends;  // in the write where each ends
  } cases[] = {
      {"ST", {"\x1bPq#\x1b\\X"}, {6}},
      {"BEL, and SO after a note", {"\x1b]2;t\x07\x1b[NC\x0eX"}, {6, 11}},
      {"an ESC that begins a sequence", {"\x1bPq\x1b[1;1H"}, {4}},
      {"... the ESC at the end of a write", {"\x1bPq\x1b", "[1;1H"}, {0}},
      {"an ESC after a note", {"\x1b[NC\x1b[2J"}, {5}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TSeen seen;
    for (const std::string &w : c.Writes) {
      // Text is reset before each write, so every offset is measured within the write being fed.
      seen.Text = w.data();
      TokFeed(seen.Tok, w, hooks, &seen);
    }
    EXPECT_EQ(seen.Ends, c.Ends);
  }
}

}  // namespace
