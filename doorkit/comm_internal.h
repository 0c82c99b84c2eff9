// Test seams of the link. Door programs do not include this.
#pragma once

#include <cstddef>
#include <cstdint>

// Back to the load-time state (carrier true, handle -1, nothing buffered) without
// touching any descriptor: the test owns and closes its own.
void CommReset();
// Received bytes held and not read yet.
size_t CommBuffered();
// Bytes the kernel has taken for the caller since the reset.
uint64_t CommBytesSent();
// The door's writes for the caller (CommWrite, CommWriteRaw, CommWriteBlock), counted from
// the reset: whoever wrote last can tell that nobody else wrote since.
uint64_t CommWrites();
// Whether the lean wire is on.
bool CommLean();
// Called at every point where the link sends, once the out-buffer has gone out: a test
// looks at the caller's screen there.
extern void (*CommOnFlushed)();

// What the door module tells the link of the caller's terminal: whether it answers
// cursor-position reports (ESC [6n). Where the kernel cannot see the caller's link (a stdio
// door behind the board's relay), the lean wire learns from them what still waits for it.
enum class TCommReports : uint8_t {
  Off,       // never asked (the default)
  Unknown,   // asked once: an answer in good time makes it Answered, none Off for good
  Answered,  // asked after what the link sends, one at a time; the lean wire is paced by them
};
void CommSetReports(TCommReports AReports);
TCommReports CommReports();
// Called for each report the lean wire asks: the door's key reader swallows the answer.
// Nothing is asked while it is unset.
extern void (*CommOnReportAsked)();
// The key reader swallowed a report's reply.
void CommReportAnswered();
