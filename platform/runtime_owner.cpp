// The ownership checks of the runtime folder, its sockets and their peers.
#include "runtime_owner.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// lstat makes a symlink fail S_ISDIR. The folder must belong to AUser and have no group or other
// write bits (022); read and search bits for others are allowed.
bool OwnerFolderIs(const std::string &APath, uid_t AUser) {
  struct stat St{};
  return lstat(APath.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == AUser && (St.st_mode & 022) == 0;
}

// Checks only the type and the owner, never the mode bits.
bool OwnerSocketIs(const std::string &APath, uid_t AUser) {
  struct stat St{};
  return lstat(APath.c_str(), &St) == 0 && S_ISSOCK(St.st_mode) && St.st_uid == AUser;
}

// AUser is left unchanged when SO_PEERCRED fails or returns a short structure.
bool OwnerPeer(int AFd, uid_t &AUser) {
  ucred Cred{};
  socklen_t Len = sizeof Cred;
  if (getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0 || Len != sizeof Cred) return false;
  AUser = Cred.uid;
  return true;
}

// An existing path is accepted, but its type and owner are checked before chmod, so only this
// user's own folder is tightened to 0700.
bool OwnerMakeFolder(const std::string &APath, std::string &AWhy) {
  if (mkdir(APath.c_str(), 0700) != 0 && errno != EEXIST) {
    AWhy = APath + ": " + std::strerror(errno);
    return false;
  }
  if (!OwnerFolderMine(APath, AWhy)) return false;
  if (chmod(APath.c_str(), 0700) != 0) {
    AWhy = APath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Unlike OwnerFolderIs, this check ignores the mode bits and compares against the effective uid.
bool OwnerFolderMine(const std::string &APath, std::string &AWhy) {
  struct stat St{};
  if (lstat(APath.c_str(), &St) != 0) {
    AWhy = APath + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(St.st_mode)) {
    AWhy = APath + " is not a folder (a link or a file put there)";
    return false;
  }
  if (St.st_uid != geteuid()) {
    AWhy = APath + " belongs to user " + std::to_string(St.st_uid) + ", not to this door's user";
    return false;
  }
  return true;
}

// The prefixes are 13 ("/tmp/doorkit-") and 10 ("/run/user/") characters long, and the suffix is
// 8; for example, "/run/user/1000/doorkit" yields the digits "1000". At most ten digits are
// accepted, and 0xFFFFFFFF is excluded.
bool OwnerOfFolderName(const std::string &APath, uid_t &AUser) {
  std::string Digits;
  if (APath.starts_with("/tmp/doorkit-")) {
    Digits = APath.substr(13);
  } else if (APath.starts_with("/run/user/") && APath.ends_with("/doorkit")) {
    Digits = APath.substr(10, APath.size() - 10 - 8);
  } else {
    return false;
  }
  if (Digits.empty() || Digits.size() > 10 || Digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long V = std::strtoul(Digits.c_str(), nullptr, 10);
  if (V > 0xFFFFFFFEul) return false;
  AUser = static_cast<uid_t>(V);
  return true;
}
