// The lean wire: the caller's screen kept twice, as the full stream would leave it (Want)
// and as the caller's terminal shows it so far (Shown). Text, cursor moves and colours only
// change Want; wherever the link sends, the cells where the two differ go out with the
// cheapest ANSI.SYS-level moves and colours, and the cursor goes where the full stream
// leaves it.
//
// Everything else (music, pictures, erases, modes, sequences not modelled here) goes out
// whole, in its place, after the difference up to that point and with the caller's cursor
// and colour first made what the full stream has there: the caller's terminal then does
// with it what it does with the full stream, whatever terminal it is. Where the outcome is
// the terminal's own (an erase's colour, a note's text on a terminal without music, where a
// picture leaves the cursor, a glyph on the last column), the cells concerned become
// unknown on both sides and are sent again only once the door writes them; a cursor or a
// colour that becomes unknown makes the door's bytes go out as they are, until a move or
// a colour reset makes it known again. A mode or character set that changes how the
// terminal draws from then on leaves the rest of the session to the full stream.
//
// The model's screen is the caller's, as reported or told, or 80x24, which every terminal
// has: whatever reaches beyond its bottom row or last column goes out whole, and the model
// never moves the cursor by a line feed that could scroll. It never relies on the terminal's
// own colours either: a cell in them is drawn after a bare reset, every other one with its
// colours spelled out.
//
// The door's bytes are read by the kit's one reader of the byte stream, in one go where the
// link sends: what goes out whole would only go at a send anyway.
//
// Where the link sends for a program looking for keys or about to sleep, the difference is
// paced to the caller's link: it waits in the model while the link is behind (bytes older
// than a delayed acknowledgement still wait in the kernel), and on a link seen to be slow
// it goes in pieces the link carries in a short while, so the caller gets the newest screen
// rather than a queue of old ones. Where the kernel cannot see the caller's link (a stdio
// door: the board relays its pty to the caller), what waits is learnt from the caller's
// terminal instead, if it answers cursor-position reports: one is asked after what went, and
// its answer says all of that has arrived. On a slow link whose answers come before it has
// carried what they vouch for (it takes the time afterwards), the next piece waits until it
// has, rather than wait behind it in the relay; a new page goes with the erase before it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "comm_private.h"
#include "doorkit/ansi.h"
#include "tokens.h"

namespace {

// The largest caller's screen modelled; a larger one is modelled in its top left corner.
constexpr int MAX_COLS = 255;
constexpr int MAX_ROWS = 255;
// Where the caller's size is not known: 80 columns, and 24 rows, which every terminal has.
constexpr int USUAL_COLS = 80;
constexpr int USUAL_ROWS = 24;

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t BEL = 0x07;
constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t SO = 0x0E;
constexpr uint8_t SI = 0x0F;

// A look: the PC attribute in bits 0-7, and whether the foreground (bit 8) or the
// background (bit 9) is the terminal's own colour, as after SGR 0: a terminal's own colours
// may be anything (black on white), so they are kept apart from the ones spelled out.
constexpr uint16_t FG = 0x107, BOLD = 0x08, BG = 0x270, BLINK = 0x80, ALL = 0x3FF;
constexpr uint16_t OWN_FG = 0x100, OWN_BG = 0x200;
constexpr uint16_t RESET_LOOK = 0x07 | OWN_FG | OWN_BG;
constexpr uint16_t BLANK_SHOWS = BG | BLINK;  // a blank shows its background and blink only

// A cell: the CP437 byte in bits 0-7, the look in bits 8-17.
constexpr uint32_t UNKNOWN = 0x100000;  // what stands there is the caller's terminal's own
constexpr uint32_t STALE = 0x200000;    // Shown only: not known, so the cell is sent again

constexpr size_t MAX_SEQUENCE = TOK_MAX_SEQUENCE;  // longer is no sequence a door sends
constexpr int MAX_NOTE = 1024;
constexpr int MAX_DIGITS = 9;  // a longer number may be past what the reader reads: no terminal's reading
// ESC [, that many digits and a final: no shorter sequence holds a longer number, nor more
// parameters than the reader keeps.
constexpr size_t PLAIN_SEQUENCE = 2 + MAX_DIGITS + 1;
constexpr int MAX_GAP = 8;  // cells rewritten rather than stepped over, at most
constexpr uint64_t PACE_LAG_MS = 50;  // beyond a delayed acknowledgement (40 ms)
constexpr double PACE_PIECE_MS = 150;  // a paced piece of a screen: what the link carries in this
constexpr size_t MIN_PIECE = 96;
constexpr uint64_t RATE_WINDOW_MS = 250;  // the link's rate measured over this at least
// A terminal that has not answered its first report by then never does; a later report is
// lost once this is over beyond what the bytes before it take at the slowest rate reckoned
// with (2,400 bits a second).
constexpr uint64_t REPORT_WAIT_MS = 5000;
constexpr double SLOWEST_RATE = 240;
constexpr uint32_t PROBE_EVERY = 8;  // answers
constexpr uint64_t IDLE_ANSWER_MS = 5;  // an answer this soon: the piece found the link idle
constexpr double EARLY_PIECE_MS = 250;  // a piece the link takes this long over at least
constexpr std::string_view ASK_REPORT = "\x1b[6n";  // moves nothing, shows nothing
constexpr size_t MAX_WAITING = 8192;  // the door's bytes read once this many wait, at the latest

struct TPen {
  uint16_t Look = 0x07;
  uint16_t Known = 0;  // the bits of Look that are known: FG, BOLD, BG, BLINK
  bool Plain = false;  // known to carry nothing beyond those (underline, reverse, ...)
};

struct TCursor {
  int X = 1;
  int Y = 1;
  bool Known = false;
};

struct State {
  uint32_t Want[MAX_ROWS][MAX_COLS];
  uint32_t Shown[MAX_ROWS][MAX_COLS];
  // Where Want has changed in each row since its last difference: columns From to To
  // (from 0); To below From where nothing has.
  int16_t DirtyFrom[MAX_ROWS];
  int16_t DirtyTo[MAX_ROWS];
  int Cols = USUAL_COLS;  // the caller's screen as modelled
  int Rows = USUAL_ROWS;
  int NextRow = 0;  // where the next difference starts: where a paced one stopped
  bool AllUnknown = true;
  TCursor Cur;  // the full stream's
  TPen Pen;
  TCursor Term;  // the caller's terminal's, as the lean stream leaves it
  TPen TermPen;
  bool Tainted = false;  // the full stream from now on
  bool AsIs = false;     // the bytes being taken go out raw, the model only follows them
  TTokenizer Tok;        // where the door's bytes stand between two readings
  // The door's bytes, read in one go where the link sends: what goes out whole only goes at
  // a send anyway, and the reader's work for each of a door's many small writes is saved.
  char Waiting[MAX_WAITING];
  size_t WaitingLen = 0;
  // The write being read, and where its rest goes out as it is once the full stream has
  // taken over in its midst.
  const char *Begin = nullptr;
  const char *RawFrom = nullptr;
  uint32_t HeldBefore = 0;  // bytes of a sequence open before this write, kept by Tok
  std::string_view Bytes;   // the door's bytes of what is being carried out
  char Made[3] = {};        // ... where they follow from what it is (ESC and its final)
  std::string Long;         // ... a sequence longer than Tok keeps, put together
  bool Osc = false;  // the string being passed on ends with BEL
  int NoteLen = 0;
  char NoteForm = 0;  // N, | or M
  std::string Out;  // what goes to the caller, handed on at the end of each call
  // Pacing: a difference goes out while no more than the last one (the bytes handed on
  // with it) still waits for the caller's link, or what waits is recent; the first always
  // goes.
  size_t Slack = SIZE_MAX;
  uint64_t Handed = 0;      // bytes handed on to the link
  uint64_t LastHanded = 0;  // ... when the last difference went
  // The link's rate, bytes a second (0: not known yet); since when it has been timed (0:
  // not being timed) and what it had carried then.
  double Rate = 0;
  uint64_t TimedMs = 0;
  uint64_t TimedCarried = 0;
  bool LookBusy = false;  // bytes waited at the last look at the link
  uint64_t LookMs = 0;
  // Reports asked of the caller's terminal: whether one is out, where the stream stands
  // after it and when it went; what the last answer vouched for, and when it came.
  bool Asked = false;
  uint64_t AskedEnd = 0;
  uint64_t AskedMs = 0;
  uint64_t AnsweredEnd = 0;
  uint64_t AnsweredMs = 0;
  uint64_t AskedFrom = 0;  // where the piece that went with the question began
  bool Held = false;       // the last paced flush held some of the screen back
  bool Prompt = false;     // ... so the piece asked about went as soon as it could
  // Answers come as soon as the bytes before them leave for the caller, before the link
  // has carried them (a shaper that charges the link's time afterwards): the link is then
  // reckoned busy until FreeMs.
  bool EarlyAnswers = false;
  uint64_t FreeMs = 0;
  uint32_t Answers = 0;
  // A whole-page erase was read; a new page went with its first piece since the last answer.
  bool NewPage = false;
  bool PageWent = false;
};
State g;

uint32_t Cell(uint8_t ACh, uint16_t ALook) { return ACh | static_cast<uint32_t>(ALook) << 8; }
uint16_t LookOf(uint32_t ACell) { return static_cast<uint16_t>((ACell >> 8) & ALL); }
bool IsBlank(uint32_t ACell) { return ACell < UNKNOWN && (ACell & 0xFF) == ' '; }
bool Same(uint32_t A, uint32_t B) { return A == B || (IsBlank(A) && IsBlank(B) && ((A ^ B) & static_cast<uint32_t>(BLANK_SHOWS) << 8) == 0); }
bool Full(const TPen &APen) { return APen.Known == ALL && APen.Plain; }
// The door's bytes go out as they are while the cursor or the colour is not known.
bool Raw() { return g.AsIs || !g.Cur.Known || !Full(g.Pen); }

// Whatever went out as it was did to the caller's terminal what it does to the full stream's.
void Follow() {
  g.Term = g.Cur;
  g.TermPen = g.Pen;
}

void ForgetAll() {
  if (g.AllUnknown) return;
  for (int Y = 0; Y < g.Rows; ++Y) {
    std::fill(g.Want[Y], g.Want[Y] + g.Cols, UNKNOWN);
    std::fill(g.Shown[Y], g.Shown[Y] + g.Cols, UNKNOWN);
  }
  std::fill(g.DirtyFrom, g.DirtyFrom + g.Rows, static_cast<int16_t>(g.Cols));
  std::fill(g.DirtyTo, g.DirtyTo + g.Rows, static_cast<int16_t>(-1));
  g.AllUnknown = true;
}

// Want has changed in row AY (from 0), columns AX1 to AX2 (from 0).
void Touch(int AY, int AX1, int AX2) {
  if (AX1 < g.DirtyFrom[AY]) g.DirtyFrom[AY] = static_cast<int16_t>(AX1);
  if (AX2 > g.DirtyTo[AY]) g.DirtyTo[AY] = static_cast<int16_t>(AX2);
}

// Columns AX1 to AX2 (from 1) of row AY.
void Forget(int AY, int AX1, int AX2) {
  for (int X = AX1; X <= AX2; ++X) g.Want[AY - 1][X - 1] = g.Shown[AY - 1][X - 1] = UNKNOWN;
}

// The bottom-right cell is never sent: ANSI.SYS scrolls the screen once it is written.
bool Changed(int AY, int AX) {
  const uint32_t W = g.Want[AY][AX];
  if (W == g.Shown[AY][AX]) return false;
  return W < UNKNOWN && !Same(W, g.Shown[AY][AX]) && !(AY == g.Rows - 1 && AX == g.Cols - 1);
}

void PutNumber(std::string &AOut, int AValue) {
  if (AValue >= 10) PutNumber(AOut, AValue / 10);
  AOut += static_cast<char>('0' + AValue % 10);
}

// ESC [ n F, the count left out where it is 1.
void PutCsi(std::string &AOut, int ACount, char AFinal) {
  AOut += "\x1b[";
  if (ACount > 1) PutNumber(AOut, ACount);
  AOut += AFinal;
}

void PutHorizontal(std::string &AOut, int AFrom, int ATo) {
  if (ATo > AFrom) {
    PutCsi(AOut, ATo - AFrom, 'C');
  } else if (AFrom - ATo <= 3) {
    AOut.append(static_cast<size_t>(AFrom - ATo), '\b');
  } else if (ATo < AFrom) {
    PutCsi(AOut, AFrom - ATo, 'D');
  }
}

// The cheapest bytes that take the caller's cursor to column AX, row AY.
std::string Move(int AX, int AY) {
  std::string Best = "\x1b[";
  if (AY > 1 || AX > 1) PutNumber(Best, AY);
  if (AX > 1) {
    Best += ';';
    PutNumber(Best, AX);
  }
  Best += 'H';
  if (!g.Term.Known) return Best;
  const int Dy = AY - g.Term.Y;
  std::string Rows;  // the cursor keys keep the column
  if (Dy > 0) {
    PutCsi(Rows, Dy, 'B');
  } else if (Dy < 0) {
    PutCsi(Rows, -Dy, 'A');
  }
  std::string Along = Rows;
  PutHorizontal(Along, g.Term.X, AX);
  // From the row's start: after a CR, line feeds go down in column 1 on every terminal,
  // those that add a CR to each of them too.
  std::string FromStart = "\r";
  if (Dy > 0 && Dy <= 3) {
    FromStart.append(static_cast<size_t>(Dy), '\n');
  } else {
    FromStart += Rows;
  }
  PutHorizontal(FromStart, 1, AX);
  if (Along.size() < Best.size()) Best.swap(Along);
  if (FromStart.size() < Best.size()) Best.swap(FromStart);
  return Best;
}

void MoveTo(int AX, int AY) {
  if (g.Term.Known && g.Term.X == AX && g.Term.Y == AY) return;
  g.Out += Move(AX, AY);
  g.Term = TCursor{AX, AY, true};
}

bool PenHolds(uint16_t ALook, uint16_t ANeed) {
  const TPen &T = g.TermPen;
  return T.Plain && (T.Known & ANeed) == ANeed && ((T.Look ^ ALook) & ANeed) == 0;
}

// Makes the bits ANeed of the caller's colour those of ALook: by SGR 0 and every colour
// that is not the terminal's own spelled out, or by adding to what the terminal has,
// whichever is shorter.
void SetPen(uint16_t ALook, uint16_t ANeed) {
  if (PenHolds(ALook, ANeed)) return;
  const TPen &T = g.TermPen;
  const char Fg = static_cast<char>('0' + AnsiColours[ALook & 7]);
  const char Bg = static_cast<char>('0' + AnsiColours[(ALook >> 4) & 7]);
  std::string Reset = "0";
  if ((ANeed & BOLD) && (ALook & BOLD)) Reset += ";1";
  if ((ANeed & BLINK) && (ALook & BLINK)) Reset += ";5";
  if ((ANeed & FG) && !(ALook & OWN_FG)) (Reset += ";3") += Fg;
  if ((ANeed & BG) && !(ALook & OWN_BG)) (Reset += ";4") += Bg;

  bool CanAdd = T.Plain;  // bold, blink and the terminal's own colours only come back with a reset
  std::string Add;
  auto Part = [&](uint16_t ABits, const char *AOn, char AColour) {
    if (!(ANeed & ABits) || ((T.Known & ABits) == ABits && ((T.Look ^ ALook) & ABits) == 0)) return;
    // Bold or blink off, or a colour of the terminal's own: only a reset gives them.
    if (AColour ? (ALook & ABits & (OWN_FG | OWN_BG)) != 0 : (ALook & ABits) == 0) CanAdd = false;
    if (!Add.empty()) Add += ';';
    Add += AOn;
    if (AColour) Add += AColour;
  };
  Part(BOLD, "1", 0);
  Part(BLINK, "5", 0);
  Part(FG, "3", Fg);
  Part(BG, "4", Bg);

  g.Out += "\x1b[";
  if (CanAdd && Add.size() < Reset.size()) {
    g.Out += Add;
    g.TermPen.Look = static_cast<uint16_t>((T.Look & ~ANeed) | (ALook & ANeed));
    g.TermPen.Known |= ANeed;
  } else {
    g.Out += Reset;
    g.TermPen = TPen{static_cast<uint16_t>((RESET_LOOK & ~ANeed) | (ALook & ANeed)), ALL, true};
  }
  g.Out += 'm';
}

void WriteCell(int AY, int AX) {
  const uint32_t W = g.Want[AY][AX];
  SetPen(LookOf(W), IsBlank(W) ? BLANK_SHOWS : ALL);
  g.Out += static_cast<char>(W & 0xFF);
  g.Shown[AY][AX] = W;
  // After the last column the terminal decides where the cursor stands.
  if (++g.Term.X > g.Cols) g.Term.Known = false;
}

// Cells AX to ANext - 1 of row AY already show right; writing them again costs a byte
// each where the caller's colour suits them all.
size_t RewriteCost(int AY, int AX, int ANext) {
  for (int X = AX; X < ANext; ++X) {
    const uint32_t W = g.Want[AY][X];
    if (W >= UNKNOWN || !PenHolds(LookOf(W), IsBlank(W) ? BLANK_SHOWS : ALL))
      return SIZE_MAX;
  }
  return static_cast<size_t>(ANext - AX);
}

// What changed, row by row: runs of cells, short gaps written over when that is cheaper
// than moving past them. With a budget, it stops once that many bytes have gathered, after
// a whole cell; the next difference goes on from there, so every row gets its turn. True
// when all of it went.
bool Difference(size_t ABudget = SIZE_MAX) {
  const size_t Start = g.Out.size();
  for (int K = 0; K < g.Rows; ++K) {
    const int Y = (g.NextRow + K) % g.Rows;
    if (g.DirtyTo[Y] < g.DirtyFrom[Y]) continue;
    const int Last = g.DirtyTo[Y];
    int X = g.DirtyFrom[Y];
    g.DirtyFrom[Y] = static_cast<int16_t>(g.Cols);
    g.DirtyTo[Y] = -1;
    const uint32_t *const Want = g.Want[Y];
    const uint32_t *const Shown = g.Shown[Y];
    while (X <= Last) {
      if (g.Out.size() - Start >= ABudget) {
        Touch(Y, X, Last);
        g.NextRow = Y;
        return false;
      }
      while (X <= Last && Want[X] == Shown[X]) ++X;
      if (X > Last) break;
      if (!Changed(Y, X)) {
        ++X;
        continue;
      }
      MoveTo(X + 1, Y + 1);
      for (;;) {
        while (X <= Last && Changed(Y, X)) WriteCell(Y, X++);
        int Next = X;
        while (Next <= Last && Next - X <= MAX_GAP && !Changed(Y, Next)) ++Next;
        if (Next > Last || Next - X > MAX_GAP || RewriteCost(Y, X, Next) > Move(Next + 1, Y + 1).size()) break;
        while (X < Next) WriteCell(Y, X++);
      }
    }
  }
  g.NextRow = 0;
  return true;
}

// Whether the caller's screen or cursor is behind the full stream's.
bool Behind() {
  if (!g.Term.Known || g.Term.X != g.Cur.X || g.Term.Y != g.Cur.Y) return true;
  for (int Y = 0; Y < g.Rows; ++Y) {
    if (g.DirtyFrom[Y] <= g.DirtyTo[Y]) return true;
  }
  return false;
}

// Before something goes out whole: the caller's screen, cursor and colour made what the
// full stream has at this point. While the door's bytes go out as they are, they are.
void Barrier(bool ACells = true) {
  if (Raw()) return;
  if (ACells) Difference();
  MoveTo(g.Cur.X, g.Cur.Y);
  SetPen(g.Pen.Look, ALL);
}

// Goes out whole, in its place; the caller applies its effect to the model, then follows.
void PassOn(bool ACells = true) {
  Barrier(ACells);
  g.Out += g.Bytes;
}

// Applied to the model already: nothing goes out, unless the door's bytes go out as they are.
void Modelled(bool AWasRaw) {
  if (AWasRaw) {
    g.Out += g.Bytes;
    Follow();
  }
}

// The full stream from here on, this one too.
void Taint() {
  PassOn();
  g.Tainted = true;
}

// What a sequence's outcome may be on some terminal: anything, anywhere.
void Anything(bool APen) {
  PassOn();
  ForgetAll();
  g.Cur.Known = false;
  if (APen) g.Pen = TPen{};
  Follow();
}

// Glyphs from AP on, short of the last column, while the model paints: into Want at once.
// AP is moved past those taken; false when none were.
bool TextRun(const char *&AP, const char *AEnd) {
  if (Raw()) return false;
  uint32_t *const Row = g.Want[g.Cur.Y - 1];
  const uint32_t Look = static_cast<uint32_t>(g.Pen.Look) << 8;
  int X = g.Cur.X - 1;
  const char *const Start = AP;
  while (AP < AEnd && X < g.Cols - 1) {
    const auto B = static_cast<uint8_t>(*AP);
    if (B < 0x20 || B == 0x7F) break;
    Row[X++] = B | Look;
    ++AP;
  }
  if (AP == Start) return false;
  Touch(g.Cur.Y - 1, g.Cur.X - 1, X - 1);
  g.Cur.X = X + 1;
  g.AllUnknown = false;
  return true;
}

void Glyph(uint8_t ACh) {
  const char C = static_cast<char>(ACh);
  const char *P = &C;
  if (TextRun(P, P + 1)) return;
  // On the last column, or while the cursor or the colour is not known.
  Barrier();
  g.Out += static_cast<char>(ACh);
  if (!g.Cur.Known) {
    ForgetAll();
  } else if (g.Cur.X == g.Cols) {
    // Where the cursor goes now is the terminal's own; in the bottom row ANSI.SYS scrolls.
    if (g.Cur.Y == g.Rows) {
      ForgetAll();
    } else {
      g.Want[g.Cur.Y - 1][g.Cols - 1] = g.Shown[g.Cur.Y - 1][g.Cols - 1] = Full(g.Pen) ? Cell(ACh, g.Pen.Look) : UNKNOWN;
      g.AllUnknown = false;
    }
    g.Cur.Known = false;
  } else {
    g.Want[g.Cur.Y - 1][g.Cur.X - 1] = g.Shown[g.Cur.Y - 1][g.Cur.X - 1] = UNKNOWN;
    ++g.Cur.X;
  }
  Follow();
}

void Control(uint8_t AByte) {
  const bool WasRaw = Raw();
  switch (AByte) {
    case CR:
      if (g.Cur.Known) g.Cur.X = 1;
      Modelled(WasRaw);
      return;
    case LF:
      if (g.Cur.Known && g.Cur.Y < g.Rows) {
        ++g.Cur.Y;
        Modelled(WasRaw);
        return;
      }
      Anything(false);  // the bottom row scrolls, or on a taller screen it does not
      return;
    case BS:
      if (g.Cur.Known && g.Cur.X > 1) {
        --g.Cur.X;
        Modelled(WasRaw);
        return;
      }
      PassOn();
      g.Cur.Known = false;
      Follow();
      return;
    case BEL:
      PassOn();
      Follow();
      return;
    case SO:
    case SI:
      Taint();  // character sets
      return;
    default:
      Anything(false);  // a glyph on a PC, a tab, a form feed elsewhere
      return;
  }
}

void EndString() {
  if (!g.Osc) {
    ForgetAll();  // a picture, or a string the terminal may take as one
    g.Cur.Known = false;
  }
  Follow();
}

// The note's text is painted by a terminal without music; with music, nothing is.
void EndNote() {
  // ESC [ M deletes a line on a terminal without music.
  if (g.NoteForm != 'M' && g.Cur.Known && g.Cur.X + g.NoteLen < g.Cols) {
    Forget(g.Cur.Y, g.Cur.X, g.Cur.X + g.NoteLen);  // SO is a glyph on a PC
  } else {
    ForgetAll();
  }
  g.Cur.Known = false;
  Follow();
}

void EscFinal(uint8_t AFinal) {
  switch (AFinal) {
    case '7':  // saves the cursor: nothing changes on the screen
    case '=':  // keypad modes
    case '>':
      PassOn();
      Follow();
      return;
    case 'N':  // single and locking shifts: character sets
    case 'O':
    case 'n':
    case 'o':
    case '|':
    case '}':
    case '~':
      Taint();
      return;
    default:  // a reset, a restored cursor, index, reverse index, ...
      Anything(true);
      return;
  }
}

void ApplySgr(TPen &APen, int AParam) {
  if (AParam == 0) {
    APen = TPen{RESET_LOOK, ALL, true};
  } else if (AParam == 1 || AParam == 5) {
    const uint16_t Bit = AParam == 1 ? BOLD : BLINK;
    APen.Look |= Bit;
    APen.Known |= Bit;
  } else if (AParam >= 30 && AParam <= 37) {
    APen.Look = static_cast<uint16_t>((APen.Look & ~FG) | AnsiColours[AParam - 30]);
    APen.Known |= FG;
  } else if (AParam >= 40 && AParam <= 47) {
    APen.Look = static_cast<uint16_t>((APen.Look & ~BG) | AnsiColours[AParam - 40] << 4);
    APen.Known |= BG;
  } else {
    // 22, 25, 7, underline, 256 colours...: terminals take them differently or we do not
    // draw them; known again from the next reset.
    APen = TPen{APen.Look, 0, false};
  }
}

void CarryOut(const TTokCsi &ACsi) {
  const uint8_t Final = ACsi.Final;
  const int32_t *const Params = ACsi.Params;
  const int Count = ACsi.Count;
  const int P1 = Params[0];

  if (ACsi.Private) {
    // Showing and hiding the cursor, and wrapping on (as every terminal starts): nothing
    // else changes. Other private modes change how the terminal draws.
    if (ACsi.Private == '?' && Count == 1 && (Final == 'h' || Final == 'l') && (P1 == 25 || (P1 == 7 && Final == 'h'))) {
      PassOn();
      Follow();
    } else {
      Taint();
    }
    return;
  }
  const bool WasRaw = Raw();
  switch (Final) {
    case 'H':
    case 'f': {
      const int Row = std::max(P1, 1);
      const int Col = Count > 1 ? std::max(Params[1], 1) : 1;
      if (Count <= 2 && Row <= g.Rows && Col <= g.Cols) {
        g.Cur = TCursor{Col, Row, true};
        Modelled(WasRaw);
        return;
      }
      PassOn();  // beyond the screen: where it stops is the terminal's own
      g.Cur.Known = false;
      Follow();
      return;
    }
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      if (Count > 1) {
        PassOn();
        g.Cur.Known = false;
        Follow();
        return;
      }
      if (!g.Cur.Known) {
        Modelled(WasRaw);
        return;
      }
      const int N = std::max(P1, 1);
      int X = g.Cur.X, Y = g.Cur.Y;
      if (Final == 'A') Y = std::max(Y - N, 1);
      if (Final == 'B') Y += N;
      if (Final == 'C') X += N;
      if (Final == 'D') X = std::max(X - N, 1);
      if (X <= g.Cols && Y <= g.Rows) {
        g.Cur = TCursor{X, Y, true};
        Modelled(WasRaw);
        return;
      }
      PassOn();  // past the right or the bottom edge: that edge is the terminal's
      g.Cur.Known = false;
      Follow();
      return;
    }
    case 'm': {
      TPen Next = g.Pen;
      for (int K = 0; K < Count; ++K) ApplySgr(Next, Params[K]);
      if (!WasRaw && !Full(Next)) {
        PassOn();
        g.Pen = Next;
        Follow();
        return;
      }
      g.Pen = Next;
      Modelled(WasRaw);
      return;
    }
    case 'J':
      // Erased in the terminal's own colours; ANSI.SYS homes the cursor after a whole page.
      PassOn(P1 != 2);
      ForgetAll();
      if (P1 >= 2) g.Cur.Known = false;
      if (P1 == 2) g.NewPage = true;
      Follow();
      return;
    case 'K':
      PassOn();
      if (g.Cur.Known) {
        Forget(g.Cur.Y, P1 == 0 ? g.Cur.X : 1, P1 == 1 ? g.Cur.X : g.Cols);
      } else {
        ForgetAll();
      }
      Follow();
      return;
    case 'n':  // reports: of the cursor where the full stream has it
    case 'c':
      PassOn();
      Follow();
      return;
    case 's':  // saved where the full stream has the cursor; some terminals home it instead
    case 'u':  // restored by some terminals, ignored by others
      PassOn();
      g.Cur.Known = false;
      Follow();
      return;
    case 'h':  // insert mode, new-line mode: glyphs and line feeds act otherwise
    case 'l':
    case 'r':  // scroll regions
      Taint();
      return;
    default:  // lines inserted or deleted, scrolls, erased characters, ...
      Anything(false);
      return;
  }
}

// Hands what gathered on to the link. Taken out first: a send that waits may end the
// program, and the exit hook writes again.
void Send() {
  if (g.Out.empty()) return;
  std::string Pending;
  Pending.swap(g.Out);
  g.Handed += Pending.size();
  comm_private::Emit(Pending);
  if (g.Out.empty()) {
    Pending.clear();
    g.Out.swap(Pending);  // its room serves the next call
  }
}

void TakeWaiting(bool ASend = true);

}  // namespace

void comm_private::LeanReset() {
  g.WaitingLen = 0;
  g.AllUnknown = false;
  ForgetAll();
  LeanSetSize(0, 0);
  g.Cur = g.Term = TCursor{};
  g.Pen = g.TermPen = TPen{};
  g.Tainted = false;
  TokReset(g.Tok);
  g.Out.clear();
  g.Slack = SIZE_MAX;
  g.NextRow = 0;
  g.Rate = 0;
  g.TimedMs = 0;
  g.LookBusy = false;
  g.Asked = false;
  g.AnsweredEnd = SendWritten();
  g.AnsweredMs = 0;
  g.Prompt = g.Held = g.NewPage = g.PageWent = g.EarlyAnswers = false;
  g.FreeMs = 0;
}

void comm_private::LeanSetSize(int ACols, int ARows) {
  if (ACols <= 0 || ARows <= 0) {
    ACols = USUAL_COLS;
    ARows = USUAL_ROWS;
  }
  ACols = std::min(ACols, MAX_COLS);
  ARows = std::min(ARows, MAX_ROWS);
  if (ACols == g.Cols && ARows == g.Rows) return;
  TakeWaiting();  // written for the screen as it was
  // What a terminal does with its screen on a resize is its own.
  g.AllUnknown = false;
  g.Rows = std::max(g.Rows, ARows);
  g.Cols = std::max(g.Cols, ACols);
  ForgetAll();
  g.Cols = ACols;
  g.Rows = ARows;
  g.Cur.Known = g.Term.Known = false;
}

namespace {

std::string_view Made(char AFirst, char ASecond, char AThird = 0) {
  g.Made[0] = AFirst;
  g.Made[1] = ASecond;
  g.Made[2] = AThird;
  return std::string_view(g.Made, AThird ? 3 : 2);
}

// The door's bytes of a sequence up to ATo, however long: in this write from AEsc, or, with
// no AEsc, begun in an earlier one, whose bytes the reader kept.
std::string_view Whole(const char *AEsc, const char *ATo) {
  if (AEsc) return std::string_view(AEsc, static_cast<size_t>(ATo - AEsc));
  g.Long.assign(g.Tok.Seq, g.HeldBefore);
  g.Long.append(g.Begin, static_cast<size_t>(ATo - g.Begin));
  return g.Long;
}

// What the reader holds of the last write and has not gone out: a sequence open at its end,
// or the ESC that may end a string.
std::string_view Pending() {
  switch (g.Tok.State) {
    case TTokState::Escape:
    case TTokState::CsiEntry:
    case TTokState::CsiParam:
      return std::string_view(g.Tok.Seq, g.Tok.SeqLen);
    case TTokState::StringEsc:
      return "\x1b";
    default:
      return {};
  }
}

// Once the full stream has taken over, the rest of the write from AFrom goes out as it is.
void RestFrom(const char *AFrom) {
  if (g.Tainted) g.RawFrom = AFrom;
}

// A control sequence the reader found other than most are, or read more leniently than the
// lean wire does: g.Bytes made the door's whole bytes of it, then carried out.
[[gnu::noinline]] void CarryOutUnusual(const TTokCsi &ACsi) {
  if (ACsi.Bytes.size() == MAX_SEQUENCE) g.Bytes = Whole(ACsi.Bytes.data() == g.Tok.Seq ? nullptr : ACsi.Bytes.data(), g.Tok.After);
  // Terminals part ways on a control, ESC or a byte none takes inside, a sequence too long,
  // a parameter after an intermediate (some show the rest as text at once).
  bool Apart = ACsi.Broken || g.Bytes.size() > MAX_SEQUENCE;
  // The outcome may be anything with an intermediate, a private marker not first, more
  // parameters than the reader keeps, a number longer than it reads.
  bool Odd = ACsi.Intermediate || ACsi.Count == TOK_MAX_PARAMS;
  const std::string_view B = ACsi.Bytes;
  int Digits = 0;
  for (size_t K = 2; K + 1 < B.size(); ++K) {
    const auto C = static_cast<uint8_t>(B[K]);
    Digits = C >= '0' && C <= '9' ? Digits + 1 : 0;
    Odd = Odd || Digits > MAX_DIGITS || (C >= '<' && C <= '?' && K > 2);
    Apart = Apart || (C >= 0x30 && B[K - 1] == ' ');
  }
  if (Apart) {
    Taint();
  } else if (Odd) {
    Anything(true);  // a soft reset among them
  } else {
    CarryOut(ACsi);
  }
}

// What the one reader of the door's bytes finds, carried out on the model; strings and notes
// go on as they come. Whatever goes out whole goes out as the door wrote it.
struct TLeanReader : TTokHandler {
  void Text(std::string_view ARun) {
    if (g.Tainted) return;
    const char *P = ARun.data();
    const char *const End = P + ARun.size();
    while (P < End) {
      if (TextRun(P, End)) continue;
      const auto B = static_cast<uint8_t>(*P);
      g.Bytes = std::string_view(P++, 1);
      if (B < 0x20 || B == 0x7F) {
        ::Control(B);  // the model's, not the reader's hook
      } else {
        Glyph(B);
      }
      if (g.Tainted) return RestFrom(P);
    }
  }
  void Esc(uint8_t AFinal) {
    if (g.Tainted) return;
    g.Bytes = Made(ESC, static_cast<char>(AFinal));
    if (AFinal >= 0x30 && AFinal <= 0x7E) {
      EscFinal(AFinal);
    } else {
      Taint();  // intermediates (character sets), or a control inside an escape: terminals part ways
    }
    RestFrom(g.Tok.After);
  }
  void Csi(const TTokCsi &ACsi) {
    if (g.Tainted) return;
    g.Bytes = ACsi.Bytes;
    if ((ACsi.Intermediate | ACsi.Private | ACsi.Broken) != 0 || ACsi.Bytes.size() > PLAIN_SEQUENCE) {
      CarryOutUnusual(ACsi);
    } else {
      CarryOut(ACsi);
    }
    RestFrom(g.Tok.After);
  }
  // Strings (a sixel picture, a title) go on as they come.
  void StringStart(uint8_t AKind) {
    if (g.Tainted) return;
    g.Bytes = Made(ESC, static_cast<char>(AKind));
    PassOn();
    g.Osc = AKind == ']';
  }
  void StringData(std::string_view AData) {
    if (!g.Tainted) g.Out += AData;
  }
  void StringEnd(uint8_t AEnd) {
    if (g.Tainted) return;
    if (AEnd == '\\') g.Out += static_cast<char>(ESC);
    g.Out += static_cast<char>(AEnd);
    // How a terminal reads an escape inside a string is its own; BEL ends a title, but a
    // picture only on some terminals: on others what follows is still the picture's.
    if (AEnd == ESC || (AEnd == BEL && !g.Osc)) {
      g.Tainted = true;
      return RestFrom(g.Tok.After);
    }
    EndString();
  }
  // ESC [ N, ESC [ | and ESC [ M: a note, up to SO.
  void MusicStart(uint8_t AForm) {
    if (g.Tainted) return;
    g.Bytes = Made(ESC, '[', static_cast<char>(AForm));
    PassOn();
    g.NoteLen = 0;
    g.NoteForm = static_cast<char>(AForm);
  }
  void MusicData(std::string_view AData) {
    if (g.Tainted) return;
    g.Out += AData;
    g.NoteLen += static_cast<int>(std::min<size_t>(AData.size(), MAX_NOTE + 1));  // no overflow
    bool Ours = g.NoteLen <= MAX_NOTE;
    for (const char C : AData) Ours = Ours && static_cast<uint8_t>(C) >= 0x20 && C != 0x7F;
    if (!Ours) {
      g.Tainted = true;  // no note of ours
      RestFrom(AData.data() + AData.size());
    }
  }
  void MusicEnd(uint8_t AEnd) {
    if (g.Tainted) return;
    g.Out += static_cast<char>(AEnd);
    if (AEnd == SO) {
      EndNote();
    } else {
      g.Tainted = true;  // a control inside: no note of ours
      RestFrom(g.Tok.After);
    }
  }
};

void Take(std::string_view AText) {
  if (g.Tainted) {
    g.Out += AText;
    return;
  }
  const char *const End = AText.data() + AText.size();
  g.Begin = AText.data();
  g.HeldBefore = g.Tok.SeqLen;  // what it means where a sequence is open
  TLeanReader Reader;
  TokRead(g.Tok, AText, Reader);
  if (g.Tainted) {
    g.Out.append(g.RawFrom, static_cast<size_t>(End - g.RawFrom));
  } else if (g.Tok.SeqLen == MAX_SEQUENCE && Pending().size() == MAX_SEQUENCE) {
    // Open still, and longer than any a door sends: it goes out as it came, the full stream
    // from here on. It began at the write's last ESC, if there is one.
    const size_t Esc = AText.rfind(static_cast<char>(ESC));
    g.Bytes = Whole(Esc == std::string_view::npos ? nullptr : g.Begin + Esc, End);
    Taint();
  }
}

// What the door wrote since the last reading, read; what goes out whole goes to the link
// unless ASend is false.
void TakeWaiting(bool ASend) {
  if (g.WaitingLen == 0) return;
  Take(std::string_view(g.Waiting, g.WaitingLen));
  g.WaitingLen = 0;
  if (ASend && !g.Out.empty()) Send();
}

// A write with no room left for it: what waits is read first, and a write that does not fit
// at all, or goes to the full stream, is read at once.
[[gnu::noinline]] void TakeNow(std::string_view AText) {
  TakeWaiting();
  if (AText.size() > MAX_WAITING || g.Tainted) {
    Take(AText);
    if (!g.Out.empty()) Send();
  } else {
    comm_private::LeanTake(AText);
  }
}

}  // namespace

void comm_private::LeanTake(std::string_view AText) {
  if (g.Tainted || AText.size() > MAX_WAITING - g.WaitingLen) return TakeNow(AText);
  // Most writes are a sequence or a few glyphs: copied in two overlapping moves, not a call.
  const char *const From = AText.data();
  const size_t N = AText.size();
  char *const To = g.Waiting + g.WaitingLen;
  g.WaitingLen += N;
  if (N >= 8 && N <= 16) {
    std::memcpy(To, From, 8);
    std::memcpy(To + N - 8, From + N - 8, 8);
  } else if (N >= 4 && N < 8) {
    std::memcpy(To, From, 4);
    std::memcpy(To + N - 4, From + N - 4, 4);
  } else if (N < 4) {
    for (size_t I = 0; I < N; ++I) To[I] = From[I];
  } else {
    std::memcpy(To, From, N);
  }
}

void comm_private::LeanRaw(std::string_view ABytes) {
  LeanFlush(TLeanFlush::Now);  // in their place, after what the screen shows so far
  if (!g.Tainted && g.Tok.State != TTokState::Ground) {  // a sequence or a string split between the two ways
    g.Bytes = Pending();
    Taint();
  }
  if (g.Tainted) return;
  // They do to the caller's terminal what they do to the full stream's: the model follows
  // them as it does the door's bytes that go out as they are.
  g.AsIs = true;
  Take(ABytes);
  g.AsIs = false;
  g.Out.clear();
}

namespace {

uint64_t NowMs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<uint64_t>(T.tv_sec) * 1000u + static_cast<uint64_t>(T.tv_nsec) / 1000000u;
}

// What waits for the caller's link: as the kernel tells, or as the caller's terminal
// answered; AKnownMs is when that was so.
comm_private::TUnsent Waiting(uint64_t ANow, uint64_t &AKnownMs) {
  AKnownMs = ANow;
  if (comm_private::Link.Reports != TCommReports::Answered) return comm_private::Unsent();
  const comm_private::TUnsent U = comm_private::UnsentAfter(g.AnsweredEnd);
  if (U.Bytes > 0) AKnownMs = std::min(ANow, g.AnsweredMs);
  return U;
}

// A sample of the link's rate, bytes a second. A link that carried a burst at once (a
// shaper's bucket, buffers on the way) is not that fast for long: a slower sample is taken
// as it is, a faster one halfway.
void TakeRate(double ASample) { g.Rate = g.Rate > 0 && ASample > g.Rate ? (g.Rate + ASample) / 2 : ASample; }

// The link's rate, bytes a second: what it carried since a difference went, over the time
// since, once the link has been busy a while or has just now carried all of it (seen busy
// at the look before, which was recent: otherwise when it finished is not known).
void MeasureRate(const comm_private::TUnsent &AUnsent, uint64_t ANow, uint64_t AKnownMs) {
  if (comm_private::Link.Reports == TCommReports::Answered) return;  // timed by the answers
  const bool Seen = g.LookBusy && ANow <= g.LookMs + PACE_LAG_MS;
  g.LookBusy = AUnsent.Bytes > 0;
  g.LookMs = ANow;
  if (g.TimedMs == 0) return;
  if (AUnsent.Bytes == 0 && !Seen) {
    g.TimedMs = 0;
    return;
  }
  if (AUnsent.Bytes > 0 && ANow < g.TimedMs + RATE_WINDOW_MS) return;
  const uint64_t Carried = comm_private::SendTotal() - AUnsent.Bytes;
  if (Carried <= g.TimedCarried || AKnownMs <= g.TimedMs) return;
  TakeRate(static_cast<double>(Carried - g.TimedCarried) * 1000.0 / static_cast<double>(AKnownMs - g.TimedMs));
  g.TimedMs = AUnsent.Bytes == 0 ? 0 : AKnownMs;
  g.TimedCarried = Carried;
}

size_t Piece() { return std::max(MIN_PIECE, static_cast<size_t>(g.Rate * PACE_PIECE_MS / 1000)); }

// How many bytes of difference may go now: SIZE_MAX for all of it, 0 for none. While the
// link's rate is not known, all of it, unless more than the last difference waits and has
// waited longer than a delayed acknowledgement. Once it is, a piece of what the link
// carries in PACE_PIECE_MS, when nothing waits or what waits leaves within that
// acknowledgement's time: a slow caller's keys act on a screen a few tenths of a second
// old, and no send waits long enough for the link to send it twice.
size_t PaceBudget(const comm_private::TUnsent &U, uint64_t Now, uint64_t Known) {
  MeasureRate(U, Now, Known);
  if (g.Rate <= 0) return U.Ms > PACE_LAG_MS && U.Bytes > g.Slack ? 0 : SIZE_MAX;
  size_t Left = U.Bytes;
  if (comm_private::Link.Reports == TCommReports::Answered) {
    // What the terminal has not vouched for; while no question is out, less what the link
    // has carried of it since it could start on it. While one is out, all of it: a piece
    // and its question at a time, so no more than a piece waits in the relay.
    if (!g.Asked) {
      const uint64_t Busy = std::min<uint64_t>(U.Ms, Now - g.AnsweredMs);
      Left -= std::min(Left, static_cast<size_t>(g.Rate * static_cast<double>(Busy) / 1000));
      // Where answers come before the link has carried what they vouch for, the next piece
      // waits until it has had time to, rather than wait behind it in the relay.
      if (Now + PACE_LAG_MS < g.FreeMs) return 0;
    }
  }
  if (Left > g.Rate * PACE_LAG_MS / 1000) return 0;
  return Piece();
}

// A report out too long is given up, and with it the terminal's reports: the link is paced
// by what the kernel tells from then on.
void GiveUpReports(uint64_t ANow) {
  TCommReports &Reports = comm_private::Link.Reports;
  if (!g.Asked || Reports == TCommReports::Off) return;
  uint64_t Bound = REPORT_WAIT_MS;
  if (Reports == TCommReports::Answered)
    Bound += static_cast<uint64_t>(static_cast<double>(g.AskedEnd - g.AnsweredEnd) * 1000.0 / SLOWEST_RATE);
  if (ANow > g.AskedMs + Bound) {
    Reports = TCommReports::Off;
    g.TimedMs = 0;  // timed by the answers so far
    g.FreeMs = 0;
  }
}

// A report is asked after what goes now, where what went before is not vouched for yet,
// none is out, and the terminal answers or has not been asked yet. Never inside a string
// or a note that goes out as it comes.
bool Ask() {
  if (comm_private::Link.Reports == TCommReports::Off || g.Asked || !::CommOnReportAsked ||
      g.Tainted || g.Tok.State == TTokState::String || g.Tok.State == TTokState::StringEsc ||
      g.Tok.State == TTokState::Music || comm_private::SendWritten() + g.Out.size() <= g.AnsweredEnd)
    return false;
  g.Out += ASK_REPORT;
  return true;
}

}  // namespace

comm_private::TLeanHeld comm_private::LeanFlush(TLeanFlush AHow) {
  TakeWaiting();
  TLeanHeld Held = TLeanHeld::None;
  uint64_t Now = 0;
  if (AHow == TLeanFlush::Paced) GiveUpReports(Now = NowMs());
  if (!g.Tainted && !Raw()) {
    // What waits for the link, looked at once a flush.
    comm_private::TUnsent Unsent;
    uint64_t Known = 0;
    const bool Look = AHow == TLeanFlush::Paced && Behind();
    if (Look) Unsent = Waiting(Now, Known);
    size_t Budget = Look ? PaceBudget(Unsent, Now, Known) : SIZE_MAX;
    if (Budget == 0 && g.NewPage && !g.PageWent && g.EarlyAnswers) {
      // A new page goes with its first piece, once between two answers: the erase went
      // out whole, nothing held back before it is of use, and the caller's screen is blank
      // until it comes.
      Budget = g.Rate > 0 ? Piece() : SIZE_MAX;
      g.PageWent = true;
    }
    const size_t Before = g.Out.size();
    if (Budget == 0) {
      Held = TLeanHeld::All;
    } else if (!Difference(Budget)) {
      Held = TLeanHeld::Part;
    } else {
      MoveTo(g.Cur.X, g.Cur.Y);
      if (AHow == TLeanFlush::Final) SetPen(g.Pen.Look, ALL);
    }
    if (AHow == TLeanFlush::Paced && g.Out.size() > Before && g.TimedMs == 0 && Link.Reports != TCommReports::Answered) {
      // Timed from when it goes out to when the link has carried it.
      if (!Look) Unsent = Waiting(Now, Known);
      g.TimedMs = Now;
      g.TimedCarried = SendTotal() - Unsent.Bytes;
    }
  }
  if (AHow == TLeanFlush::Final && !g.Tainted && !Pending().empty()) {
    // A sequence cut off by the end: the caller's terminal gets what the full stream gave it.
    g.Bytes = Pending();
    Taint();
  }
  g.NewPage = false;
  const bool Asking = AHow == TLeanFlush::Paced && Ask();
  if (Asking) g.Prompt = g.Held;
  if (AHow == TLeanFlush::Paced) g.Held = Held != TLeanHeld::None;
  const uint64_t PieceFrom = SendWritten();
  Send();
  if (Asking) {
    g.Asked = true;
    g.AskedFrom = PieceFrom;
    g.AskedEnd = SendWritten();
    g.AskedMs = NowMs();
    ::CommOnReportAsked();
    if (Held == TLeanHeld::All) Held = TLeanHeld::Part;  // the question goes now; the screen waits
  }
  if (Held == TLeanHeld::None) {
    g.Slack = static_cast<size_t>(g.Handed - g.LastHanded);
    g.LastHanded = g.Handed;
  }
  return Held;
}

void comm_private::LeanAnswered() {
  if (!g.Asked) return;  // one the door gave up on, or asked before the lean wire
  g.Asked = false;
  const uint64_t Now = NowMs();
  if (Link.Reports == TCommReports::Answered) {
    // The piece that went with the question, the question with it.
    const double Last = static_cast<double>(g.AskedEnd - std::max(g.AskedFrom, g.AnsweredEnd));
    const uint64_t Took = Now - g.AskedMs;
    const double Needs = g.Rate > 0 ? Last * 1000.0 / g.Rate : 0;  // ms the link needs for it
    // Sent into an idle link, the piece was answered in less than half the time the link
    // needs for it: answers come early; answered later, they do not. Only on a link that
    // takes a while over a piece: on a faster one, a piece waiting behind another in the
    // relay does not wait long.
    if (Needs > 0 && g.AskedMs + PACE_LAG_MS >= g.FreeMs)
      g.EarlyAnswers = Needs >= EARLY_PIECE_MS && static_cast<double>(Took) < Needs / 2;
    // The link's rate: from answer to answer over RATE_WINDOW_MS at least, while the door
    // kept the link busy (a piece went as soon as it could).
    if (!g.Prompt || g.TimedMs == 0) {
      g.TimedMs = Now;
      g.TimedCarried = g.AskedEnd;
    } else if (Now >= g.TimedMs + RATE_WINDOW_MS) {
      double Sample = static_cast<double>(g.AskedEnd - g.TimedCarried) * 1000.0 / static_cast<double>(Now - g.TimedMs);
      // A piece sent a little before the link was reckoned free that did not wait for it
      // at all found the link idle: it had time off, and is no slower than that.
      if (g.EarlyAnswers && Took <= IDLE_ANSWER_MS) Sample = std::max(Sample, g.Rate);
      TakeRate(Sample);
      g.TimedMs = Now;
      g.TimedCarried = g.AskedEnd;
    }
    // Where answers come early, and now and then on a slow link to see whether they do,
    // the next piece waits until the link has had time to carry this one.
    const bool Probe = Needs >= EARLY_PIECE_MS && ++g.Answers % PROBE_EVERY == 0;
    g.FreeMs = g.Rate > 0 && (g.EarlyAnswers || Probe) ? Now + static_cast<uint64_t>(Last * 1000.0 / g.Rate) : 0;
  }
  g.AnsweredEnd = g.AskedEnd;
  g.AnsweredMs = Now;
  g.PageWent = false;
  if (Link.Reports == TCommReports::Unknown) Link.Reports = TCommReports::Answered;
}

void comm_private::LeanPurge() {
  TakeWaiting(false);  // what of it goes out whole is purged with the rest
  for (int Y = 0; Y < g.Rows; ++Y) {
    for (int X = 0; X < g.Cols; ++X) {
      if (g.Want[Y][X] < UNKNOWN) g.Shown[Y][X] = STALE;
    }
    Touch(Y, 0, g.Cols - 1);
  }
  g.Term = TCursor{};
  g.TermPen = TPen{};
  g.Out.clear();
}
