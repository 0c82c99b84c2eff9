// Readers for the drop files boards write; each fills DoorDropInfo (door.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void ReadDoor32(const std::string &AFileName);    // DOOR32.SYS, 11 lines
void ReadDoorSys(const std::string &AFileName);   // DOOR.SYS, 52 lines
void ReadDorInfo(const std::string &AFileName);   // DORINFO*.DEF, 13 lines
void ReadLordInfo(const std::string &AFileName);  // INFO.*, 14 lines
// Other boards' formats. Each runs the door in stdio mode (ComType 0: none names a socket);
// a line the file lacks keeps its field, an unreadable one gives the field's default.
void ReadChainTxt(const std::string &AFileName);    // CHAIN.TXT, time left in seconds
void ReadDoorFileSr(const std::string &AFileName);  // DOORFILE.SR, minutes
void ReadSfDoors(const std::string &AFileName);     // SFDOORS.DAT, minutes
void ReadCallInfo(const std::string &AFileName);    // CALLINFO.BBS, minutes
void ReadTriBbs(const std::string &AFileName);      // TRIBBS.SYS, minutes

// BBSDEV.DRP: what it says beyond the record, as start-up and the sysop's check use it.
struct TDropBbsDev {
  std::string Version;  // line 1, "major.minor"
  std::string Comms;    // line 2: local, stdio, socket or a serial kind (case ignored)
  std::string UserKey;  // line 5, the board's own key for the caller
  uint16_t Columns = 0, Rows = 0;  // lines 6 and 7, the caller's screen; 0 when not given
  std::string Logoff;   // line 11 as written (UTC); empty: no forced logoff
  int64_t LogoffTime = 0;  // the same in seconds since 1970; 0 when none or unreadable
  std::string Charset;  // line 12 as written
  bool Utf8 = false;    // the caller's terminal takes UTF-8
  std::string Software;  // line 14, the board's software
  std::string Refused;  // why the door cannot serve this caller; empty when it can
};
// Version 1 of the format; a newer minor version's further lines are not read. Fills
// DoorDropInfo (the alias is the real name too; the time left runs to the logoff time,
// none once it has passed) and AInfo. A file the door cannot serve (another major version,
// a serial line, a character set it cannot send, a malformed file) says why in
// AInfo.Refused.
void ReadBbsDevDrp(const std::string &AFileName, TDropBbsDev &AInfo);

// The longest part of a line a reader keeps (a name longer than this is cut here).
// Longer than any integer line may be, so an over-long number still gives its default.
constexpr size_t DROP_MAX_LINE = 4096;
