// Lines from elsewhere while the caller types: a descriptor of the door's own with a handler
// wakes DoorInput's key wait, the handler writes its lines between DoorInputSuspend and
// DoorInputResume, and the field comes back below them as it was, on both screens.
#include "test_door_fixture.h"

namespace {

using namespace doortest;

int gNews = -1;    // the door's end of the news socket
int gCaller = -1;  // the caller's end of the link, to type on after the news

void ShowNews(int AFd) {
  char Buf[64];
  const ssize_t N = read(AFd, Buf, sizeof Buf);
  if (N <= 0) return;
  DoorInputSuspend();
  DoorWriteLn("|0Bnews: " + std::string(Buf, static_cast<size_t>(N)));
  DoorInputResume();
  NetSend(gCaller, "d\r");  // the caller types on
}

class DoorInterjectTest : public DoorTest {
 protected:
  TCallerScreen Screen;
  TNetPair News;
  void SetUp() override {
    DoorTest::SetUp();
    StartLink();
    ASSERT_TRUE(NetSocketPair(News));
    gNews = News.Door;
    gCaller = Net.Peer;
    gLaterFd = News.Peer;  // what the test schedules arrives on the news socket
    ASSERT_TRUE(DoorWaitAdd(News.Door, ShowNews));
  }
  void TearDown() override {
    DoorWaitRemove(News.Door);
    NetClose(News.Door);
    NetClose(News.Peer);
    DoorTest::TearDown();
  }
};

TEST_F(DoorInterjectTest, TheFieldComesBackBelowTheLines) {
  const struct {
    const char *Name;
    uint8_t Visible;
    char Password;
    const char *Typed;
    const char *Got;
    const char *Row;  // the field's row at the end, below the news
  } Cases[] = {
      {"plain", 10, 0, "abc", "abcd", "Name: abcd"},
      {"scrolled in its field", 5, 0, "abcdefgh", "abcdefghd", "Name: efghd"},
      {"masked", 10, '*', "abc", "abcd", "Name: ****"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    DoorClrScr();
    DoorGotoXY(1, 3);
    DoorWrite("|0EName: ");
    Send(C.Typed);
    gLater = {{gMs + 50, "from node 2"}};
    EXPECT_EQ(DoorInput("", DOOR_INPUT_CHARS_ALL, C.Password, C.Visible, 20, 0x1F), C.Got);
    Screen.Feed(Caller());
    // The news on the field's old row, the field below it; DoorInput's Enter ends that line.
    EXPECT_EQ(RowTrimmed(3), "news: from node 2");
    EXPECT_EQ(Screen.RowText(3), "news: from node 2");
    EXPECT_EQ(RowTrimmed(4), C.Row);
    EXPECT_EQ(Screen.RowText(4), C.Row);
    EXPECT_EQ(ConsoleCell(1, 4).Attr, 0x0E) << "the prompt in its own colour";
    EXPECT_EQ(ConsoleCell(7, 4).Attr, 0x1F) << "the field in its own";
    EXPECT_EQ(ConsoleCursorY(), 5);
  }
}

TEST_F(DoorInterjectTest, OutsideAFieldLinesStartOnANewLine) {
  DoorWrite("half a line");
  DoorInputSuspend();
  DoorWriteLn("news");
  DoorInputResume();
  EXPECT_EQ(RowTrimmed(1), "half a line");
  EXPECT_EQ(RowTrimmed(2), "news");
  EXPECT_EQ(ConsoleCursorY(), 3);
  EXPECT_EQ(ConsoleCursorX(), 1);
}

}  // namespace
