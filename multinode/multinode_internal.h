// Test seams of the multi-node library: the lines' wire and the door's folder. Door
// programs do not include this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/multinode.h"

// ADoor, else the name MultiOpen took, else the program's file name.
std::string MultiDoorName(const std::string &ADoor);
// One line as it travels between nodes; MultiGetLine is false for a datagram that is not one.
void MultiPutLine(std::string &AOut, int32_t AFrom, std::string_view AAlias, bool AToAll,
                  std::string_view AText);
bool MultiGetLine(std::string_view AWire, TMultiMessage &AOut);
// Writes text with no pipe or backtick codes read.
void MultiWriteAsTyped(std::string_view AText);
