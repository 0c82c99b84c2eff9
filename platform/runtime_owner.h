// Who owns the runtime folder of a user's doors, the node sockets in it and the peer on the
// other end of one: the checks the door, doorwatch and anything else that trusts a node's
// socket make before they use it. Every path is looked at without following links, so a
// link or a folder planted by another user is never taken for the real one. Not for door
// programs.
#pragma once

#include <sys/types.h>

#include <string>

// Whether APath is a folder (not a link to one) owned by AUser that nobody else may
// write into.
bool OwnerFolderIs(const std::string &APath, uid_t AUser);
// Whether APath is a socket (not a link to one) owned by AUser.
bool OwnerSocketIs(const std::string &APath, uid_t AUser);
// The user on the other end of a connected Unix-domain socket; false when the kernel does
// not say.
bool OwnerPeer(int AFd, uid_t &AUser);
// Whether APath, which exists, is a folder of this process's user (not a link); AWhy tells
// the sysop what is wrong where it is not.
bool OwnerFolderMine(const std::string &APath, std::string &AWhy);
// Makes the folder for this process's user when it is missing (mode 0700) and checks it:
// false, with AWhy telling the sysop what is wrong, when it is a link, not a folder or not
// this user's. A folder of this user open to others is closed to them.
bool OwnerMakeFolder(const std::string &APath, std::string &AWhy);
// The user whose doors a folder of WatchFolders holds, read from its name (/tmp/doorkit-<uid>,
// /run/user/<uid>/doorkit); false for another name.
bool OwnerOfFolderName(const std::string &APath, uid_t &AUser);
