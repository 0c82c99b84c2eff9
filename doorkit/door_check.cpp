// The sysop's check: what the door got from the board and what it would do with it, in
// plain text, without a byte to the caller: on standard output where that is the sysop's,
// on standard error where it may be the caller's (boards log it), or in a file -C names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "door_private.h"
#include "doorkit/door.h"
#include "doorkit/stringutils.h"

namespace {

// The report, said in full before it goes out: where it goes depends on what it finds.
std::string gReport;

// Appends one report line, with the label and its colon padded to at least 11 characters so the
// texts line up. For example, "Node:" (5 characters) gets 6 spaces and then one more, so its text
// starts in column 13; a longer label keeps its length and pushes the text right.
void Say(const std::string &ALabel, const std::string &AText) {
  std::string Label = ALabel + ":";
  Label.resize(std::max<size_t>(Label.size(), 11), ' ');
  gReport += Label + " " + AText + "\n";
}

// Writes the report where the sysop reads it and the caller does not, and ends.
[[noreturn]] void Send(const std::string &AFile, bool ACallerOnStdout) {
  // The report goes to standard error when the caller may be on standard output, and to standard
  // output otherwise. A named file overrides both; if that file cannot be opened, the reason is
  // added to the report and it goes to standard error.
  int Fd = ACallerOnStdout ? STDERR_FILENO : STDOUT_FILENO;
  if (!AFile.empty()) {
    Fd = open(AFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (Fd < 0) {
      gReport += "(" + AFile + " cannot be written: " + std::strerror(errno) + ")\n";
      Fd = STDERR_FILENO;
    }
  }
  // Loops until every byte is written, since write may take only part of the report. EINTR is
  // retried; any other error, or a zero-byte write, ends the loop.
  for (size_t Done = 0; Done < gReport.size();) {
    const ssize_t N = write(Fd, gReport.data() + Done, gReport.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += static_cast<size_t>(N);
  }
  // Exits with status 0 whatever the outcome, so a check never goes on to run the door.
  std::exit(0);
}

// Formats an IPv4 peer as "a.b.c.d:port" and an IPv6 peer as "[addr]:port", with the port
// converted from network byte order.
std::string Address(const sockaddr_storage &AAddr, socklen_t ALen) {
  char Text[INET6_ADDRSTRLEN] = "";
  if (AAddr.ss_family == AF_INET) {
    const auto *A = reinterpret_cast<const sockaddr_in *>(&AAddr);
    inet_ntop(AF_INET, &A->sin_addr, Text, sizeof(Text));
    return std::string(Text) + ":" + std::to_string(ntohs(A->sin_port));
  }
  if (AAddr.ss_family == AF_INET6) {
    const auto *A = reinterpret_cast<const sockaddr_in6 *>(&AAddr);
    inet_ntop(AF_INET6, &A->sin6_addr, Text, sizeof(Text));
    return "[" + std::string(Text) + "]:" + std::to_string(ntohs(A->sin6_port));
  }
  if (AAddr.ss_family == AF_UNIX) {
    const auto *A = reinterpret_cast<const sockaddr_un *>(&AAddr);
    // A local socket counts as named only when the length reaches past the path's offset and the
    // path's first byte is not zero; anything else is reported as unnamed.
    const bool Named = ALen > offsetof(sockaddr_un, sun_path) && A->sun_path[0] != 0;
    return Named ? std::string("local socket ") + A->sun_path : "an unnamed local socket";
  }
  // A family that is none of these is shown by its number.
  return "an address of family " + std::to_string(AAddr.ss_family);
}

// What the descriptor the door would take the caller on is, looked at without reading
// from it or writing to it.
std::string Handle(int32_t AFd) {
  const std::string Number = std::to_string(AFd) + ": ";
  // F_GETFD fails on a descriptor that is not open. A negative number short-circuits, so fcntl is
  // never given one.
  if (AFd < 0 || fcntl(AFd, F_GETFD) < 0) return Number + "not open in this process (the board must keep it open for the door)";
  struct stat St{};
  // If fstat fails, St stays zeroed and the kind falls through to "a file".
  if (fstat(AFd, &St) != 0 || !S_ISSOCK(St.st_mode)) {
    const char *Kind = S_ISCHR(St.st_mode) ? "a terminal or device" : S_ISFIFO(St.st_mode) ? "a pipe" : "a file";
    return Number + "open, but " + Kind + ", not a socket";
  }
  int Type = 0;
  socklen_t TypeLen = sizeof(Type);
  // If getsockopt fails, Type stays 0 and is reported as non-stream.
  getsockopt(AFd, SOL_SOCKET, SO_TYPE, &Type, &TypeLen);
  std::string Text = Number + "open, a " + (Type == SOCK_STREAM ? "stream" : "non-stream (the door needs a stream)") + " socket";
  sockaddr_storage Peer{}, Own{};
  socklen_t PeerLen = sizeof(Peer), OwnLen = sizeof(Own);
  // getpeername fails on a socket with no peer, so the report stops there.
  if (getpeername(AFd, reinterpret_cast<sockaddr *>(&Peer), &PeerLen) != 0) return Text + ", not connected";
  Text += ", connected to " + Address(Peer, PeerLen);
  // The own address is added only for network sockets.
  if (getsockname(AFd, reinterpret_cast<sockaddr *>(&Own), &OwnLen) == 0 && Own.ss_family != AF_UNIX) {
    Text += " from " + Address(Own, OwnLen);
  }
  return Text;
}

// Maps the drop file's connection type to a name for the report; values above 3 all read as
// "unknown".
const char *ComTypeName(uint8_t AType) {
  switch (AType) {
    case 0: return "local";
    case 1: return "serial";
    case 2: return "telnet";
    case 3: return "WC5";
    default: return "unknown";
  }
}

void SayCaller(bool ALink, int ARecordFrom) {
  const TDoorDropInfo &D = DoorDropInfo;
  Say("Node", std::to_string(D.Node));
  Say("Caller", "\"" + D.RealName + "\", alias \"" + D.Alias + "\"");
  // Minutes are truncated: a MaxSeconds of 150 shows as "2 (150 seconds".
  Say("Minutes", std::to_string(D.MaxSeconds / 60) + " (" + std::to_string(D.MaxSeconds) + " seconds" +
                     (ALink ? ")" : "; in stdio mode the board keeps the time)"));
  Say("Emulation", D.Emulation == etANSI ? "ANSI" : "ASCII");
  // The record as the file has it: the door counts from 0.
  const std::string Record = ARecordFrom < 0 ? "none in this format"
                                             : std::to_string(int64_t{D.RecPos} + ARecordFrom);
  // With RecPos 4 and a format whose RecordFrom is 1, the record shows as 5. The sum is taken in
  // int64_t so it cannot overflow.
  Say("Access", std::to_string(D.Access) + ", record " + Record + ", speed " + std::to_string(D.Baud));
}

// What a BBSDEV.DRP says beyond the record.
void SayBbsDev(const door_private::TStartArgs &AArgs) {
  const TDropBbsDev &B = door_private::g.BbsDev;
  Say("Version", B.Version + ", from " + (B.Software.empty() ? "a board that does not say" : B.Software) +
                     (AArgs.DropFromEnvironment ? "; named by BBSDEV_DRP" : ""));
  // A refusal ends this part of the report, and SysopCheck then sends the report without going on.
  if (!B.Refused.empty()) {
    Say("Would", "stop with \"Drop File Not Served\": " + B.Refused);
    return;
  }
  Say("Key", "\"" + B.UserKey + "\" (the board's key for the caller)");
  Say("Screen", B.Columns ? std::to_string(B.Columns) + " x " + std::to_string(B.Rows) : std::string("not given"));
  // The caller gets UTF-8 if either the file or the start arguments ask for it.
  Say("Charset", (B.Charset.empty() ? std::string("not given") : B.Charset) + ": the caller is served " +
                     (B.Utf8 || AArgs.Utf8 ? "UTF-8" : "CP437"));
  if (B.Logoff.empty()) {
    Say("Logoff", "none forced: the kit's allowance");
  } else if (B.LogoffTime == 0) {
    Say("Logoff", B.Logoff + ", which reads as no time: the kit's allowance");
  } else {
    // Left is the number of seconds until the forced logoff. 90 seconds reads "in 1 minutes"; zero
    // or less reads as passed.
    const int64_t Left = B.LogoffTime - static_cast<int64_t>(std::time(nullptr));
    Say("Logoff", B.Logoff + (Left > 0 ? ", in " + std::to_string(Left / 60) + " minutes"
                                       : ", passed: the door would show the time-up message and end"));
  }
}

}  // namespace

namespace door_private {

// Builds the whole report first, then hands it to Send, which never returns. Only one mode branch
// runs: local, socket link, drop file, or usage.
void SysopCheck(const TStartArgs &AArgs, int argc, char **argv) {
  std::string Line;
  // Joins argv[1] onward with single spaces; a null entry adds nothing.
  for (int I = 1; argv && I < argc; I++) Line += std::string(I > 1 ? " " : "") + (argv[I] ? argv[I] : "");
  // Assigning rather than appending starts the report afresh on each call.
  gReport = g.ProgramFileName + ": the sysop's check. Nothing is sent to the caller.\n";
  Say("Program", DoorProgramNameAndVersion);
  Say("Switches", Line);
  for (const std::string &Problem : AArgs.Problems) Say("Problem", Problem);
  bool CallerOnStdio = false;
  if (AArgs.Local) {
    const std::string Why = NoLocalLogin(AArgs);
    if (Why.empty()) {
      Say("Mode", "local: no -D, -S or -? was given; the sysop logs in at the keyboard");
    } else {
      Say("Mode", "none: " + Why);
      Say("Would", "say so and end");
    }
    Say("Node", std::to_string(AArgs.Node));
  } else if (AArgs.Socket >= 0 && AArgs.Node > 0) {
    Say("Mode", "link: -N and -S name the node and the caller's socket" +
                    std::string(AArgs.DropFile.empty() ? "" : "; the drop file named as well is not read"));
    Say("Handle", Handle(AArgs.Socket));
    // Sets the socket as the connection handle with type 2 ("telnet" in ComTypeName), so
    // LinkHandleProblem judges the same handle the door would use.
    DoorDropInfo.ComNum = AArgs.Socket;
    DoorDropInfo.ComType = 2;
    std::string Stop, Why;
    LinkHandleProblem(Stop, Why);
    if (!Stop.empty()) Say("Would", "stop with \"" + Stop + "\": " + Why);
    CallerOnStdio = !Stop.empty();  // a descriptor of 0 to 2 that is no socket may be the caller's stream
    Say("Node", std::to_string(AArgs.Node));
    Say("Minutes", std::to_string(DoorDropInfo.MaxSeconds / 60) + " (the kit's allowance; no drop file)");
  } else if (!AArgs.DropFile.empty()) {
    CallerOnStdio = true;  // until the file says otherwise: a board's stdio chain, perhaps
    Say("Drop file", AArgs.DropFile);
    struct stat St{};
    const bool Exists = stat(AArgs.DropFile.c_str(), &St) == 0;
    // A name taken from the environment is always read as BBSDEV, even if no such file exists.
    // Otherwise a missing file gets no format.
    const TDropFormat *Format = AArgs.DropFromEnvironment ? &BbsDevFormat()
                                : Exists                  ? FindDropFormat(AArgs.DropFile)
                                                          : nullptr;
    if (!Format) {
      Say("Format", Exists ? "none: the name fits no format the kit reads" : "none: there is no such file");
      Say("Would", "stop with \"Drop File Does Not Exist Or Is Not Supported\"");
      // Send does not return, so Format is never null past this point.
      Send(AArgs.CheckFile, CallerOnStdio);
    }
    Say("Format", std::string(Format->Name) +
                      (AArgs.DropFromEnvironment ? ", named by the environment"
                       : Format->FileNameOnly    ? ", the file's name"
                                                 : ", the name contains \"" + std::string(Format->Name) + "\"") +
                      " (case ignored)");
    // Reading fills DoorDropInfo, and for BBSDEV also g.BbsDev, which the lines below report on.
    Format->Read(AArgs.DropFile);
    // BBSDEV is recognised by comparing its reader function, not by the format's name.
    const bool BbsDev = Format->Read == BbsDevFormat().Read;
    if (BbsDev) SayBbsDev(AArgs);
    if (BbsDev && !g.BbsDev.Refused.empty()) Send(AArgs.CheckFile, CallerOnStdio);
    const TDoorDropInfo &D = DoorDropInfo;
    const std::string Type = "connection type " + std::to_string(D.ComType) + " (" + ComTypeName(D.ComType) + ")";
    bool Link = false;
    // The checks run in this order, and the first match decides the mode. A BBSDEV file with
    // "local" comms in any letter case is local whatever its type says.
    if (BbsDev && UpperCase(g.BbsDev.Comms) == "LOCAL") {
      CallerOnStdio = false;
      Say("Mode", "local: the drop file says so; the sysop is the caller, at the keyboard");
    } else if (BbsDev && D.ComType == 0) {
      Say("Mode", "stdio: the drop file says so; the door talks on its standard input and output");
    } else if (D.ComType == 0) {
      Say("Mode", "stdio: the drop file says " + Type + "; the door talks on its standard input and output");
    } else if (D.ComType > 2) {
      Say("Mode", "stdio: " + Type + " is not one the kit links to");
    } else if (AArgs.ForceStdio) {
      Say("Mode", "stdio: -X was given (the drop file says " + Type + ")");
    } else if (D.ComNum < 0) {
      Say("Mode", "none: " + Type + " with handle " + std::to_string(D.ComNum));
      Say("Would", "stop with \"Invalid comm number: " + std::to_string(D.ComNum) + "\"");
    } else {
      Link = true;
      Say("Mode", "link: the drop file says " + Type + " on handle " + std::to_string(D.ComNum));
      Say("Handle", Handle(D.ComNum));
      std::string Stop, Why;
      LinkHandleProblem(Stop, Why);
      if (!Stop.empty()) Say("Would", "stop with \"" + Stop + "\": " + Why);
      CallerOnStdio = !Stop.empty();  // a serial port's number may be the caller's stream
    }
    // Link is true only in the link branch, so every other mode gets the note that the board keeps
    // the time.
    SayCaller(Link, Format->RecordFrom);
  } else {
    // A Socket of -99 adds no reason; a value below 0 means -S named no descriptor; otherwise the
    // node was missing or 0.
    const std::string Why = AArgs.Socket == -99 ? "" : AArgs.Socket < 0 ? "-S names no socket (a descriptor's number); "
                                                                         : "-S needs -N with a node above 0; ";
    Say("Mode", "none: " + Why + "the door would show its usage screen");
  }
  Send(AArgs.CheckFile, CallerOnStdio);
}

}  // namespace door_private
