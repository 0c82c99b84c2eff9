// The documents agree with the code: every switch the kit takes is in the README's table,
// the usage screen's manual page and the door's; every routine of the public headers a door
// writer calls is in doorkit(3) with its parameters.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "doorkit/door.h"

namespace {

std::string Source(const std::string &AFile) {
  std::ifstream In(std::string(VANTORAMA_SOURCE_DIR) + "/" + AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TEST(DocsTest, EverySwitchIsInTheReadmeAndTheManualPage) {
  const std::string readme = Source("README.md");
  const std::string page = Source("man/vantorama.1");
  for (const char *s = DOOR_KIT_SWITCHES; *s; s++) {
    const std::string letter(1, *s);
    SCOPED_TRACE(letter);
    EXPECT_NE(readme.find("`-" + letter), std::string::npos) << "README";
    EXPECT_NE(page.find("\\-" + letter), std::string::npos) << "vantorama(1)";
  }
  EXPECT_EQ(page.find("LC_ALL=C"), std::string::npos) << "the door needs no locale";
}

// Each routine declared at the start of a line in the header (a return type, the name, its
// parameters) stands in doorkit(3) as it is declared, the name with its first parameter.
TEST(DocsTest, EveryRoutineIsInDoorkit3WithItsParameters) {
  const std::string page = Source("man/doorkit.3");
  const std::regex routine(R"(\n(?:[A-Za-z_:<>]+[ *&]+)+((?:Door|DoorTest)[A-Za-z0-9]*)\(([^,)]*))");
  for (const char *header : {"include/doorkit/door.h", "include/doorkit/testkit.h"}) {
    const std::string text = Source(header);
    std::set<std::string> seen;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), routine); it != std::sregex_iterator(); ++it) {
      std::string first = (*it)[2].str();
      // The page escapes hyphens and backslashes; parameters carry neither but defaults may.
      const std::string call = (*it)[1].str() + "(" + first;
      if (!seen.insert(call).second) continue;
      EXPECT_NE(page.find(call), std::string::npos) << header << ": " << call;
    }
    EXPECT_GT(seen.size(), 10u) << header;
  }
}

}  // namespace
