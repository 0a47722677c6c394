/*
 * Runs the content road over in-memory fakes that write to one shared log of calls. The road names
 * and opens the database, opens the table, reads the first record's BLOB into a stream, hands that
 * to the movie control, rewinds it, and closes the table before the database. The tests compare
 * the log, the composed movie and the addresses of the buffers, then break one condition at a time
 * and compare the error messages.
 */
#include "shell/content_road.h"

#include <gtest/gtest.h>

#include "moviehost/movie_state.h"
#include "tests/shell/fake_content.h"

namespace shell {
namespace {

using test_support::FakeContent;
using Bytes = std::vector<std::uint8_t>;

// Stands for the movie control: keeps what LoadMovieFromStream composed.
struct FakeMovie : IMovieTarget {
  explicit FakeMovie(FakeContent& content) : content(content) {}
  TMovieRoom MovieRoom() override { return room; }
  void LoadMovieFromStream(platform::TMemoryStream& stream) override {
    content.calls.push_back("load movie");
    // Taken before Release gives the buffer away; it marks where the movie starts behind the room
    // left in front.
    const auto position = static_cast<std::size_t>(stream.Position());
    Bytes bytes = stream.Release();  // as the control does
    movie_at = bytes.data() + position;
    capacity = bytes.capacity();
    state = moviehost::ComposeMovieState(std::span<const std::uint8_t>(bytes).subspan(position),
                                         Bytes{0x67, 0x55, 0x66, 0x55});
  }
  void Rewind() override { content.calls.push_back("rewind"); }
  FakeContent& content;
  TMovieRoom room;
  Bytes state;
  // Kept only to be compared with the address the BLOB was read to. The buffer is local to
  // LoadMovieFromStream, so this must not be dereferenced afterwards.
  const std::uint8_t* movie_at = nullptr;
  std::size_t capacity = 0;
};

class ContentRoadTest : public ::testing::Test {
 protected:
  void Run() { RunContentRoad(database_, table_, movie_, "/opt/course", password_); }
  std::string ErrorOfRun() {
    try {
      Run();
    } catch (const platform::Exception& e) {
      return e.Message();
    }
    return "no error";
  }

  // Declared first because the fakes below hold references to it. Assigning a fresh FakeContent
  // resets it in place and leaves those references valid.
  FakeContent content_;
  test_support::FakeDatabase database_{content_};
  test_support::FakeTable table_{content_};
  FakeMovie movie_{content_};
  std::string password_ = "abc123def4567";
  Bytes plain_ = {'F', 'W', 'S', 6, 12, 0, 0, 0, 1, 2, 3, 4};
};

TEST_F(ContentRoadTest, StepsInOrderWithTheFirstRecord) {
  // The second record differs in length and content, so taking the wrong one would show in the
  // final comparison.
  content_.records = {plain_, Bytes{'F', 'W', 'S', 6, 9, 0, 0, 0, 9}};
  Run();
  EXPECT_EQ(content_.calls,
            (std::vector<std::string>{"database file /opt/course/ya.rar", "temp files off", "database open",
                                      "table open baby", "blob read", "load movie", "blob freed", "rewind",
                                      "table close", "database close"}));
  EXPECT_EQ(content_.open_blobs, 0);
  EXPECT_EQ(Bytes(movie_.state.begin() + 8, movie_.state.begin() + 20), plain_);
}

// The BLOB is read once, straight into the buffer the control is handed, at
// the room it asked for, with capacity left for its state behind the movie.
TEST_F(ContentRoadTest, BlobIsReadStraightIntoTheRoomTheControlAskedFor) {
  for (TMovieRoom room : {TMovieRoom{}, TMovieRoom{8, 0}, TMovieRoom{8, 300}}) {
    SCOPED_TRACE(std::to_string(room.before) + "/" + std::to_string(room.after));
    content_ = FakeContent{};
    content_.records = {plain_};
    movie_.room = room;
    Run();
    ASSERT_EQ(content_.blob_read_targets.size(), 1u);
    EXPECT_EQ(content_.blob_read_targets[0], movie_.movie_at);
    // For room {8, 300} and the 12-byte movie the capacity must be at least 8 + 12 + 300 = 320, so
    // the control can add its state without reallocating.
    EXPECT_GE(movie_.capacity, room.before + plain_.size() + room.after);
    EXPECT_EQ(Bytes(movie_.state.begin() + 8, movie_.state.begin() + 20), plain_);
  }
}

TEST_F(ContentRoadTest, ErrorsOfTheRoadWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(FakeContent&)> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", [](FakeContent& c) { c.file_exists = false; },
       "learn2: Database file '/opt/course/ya.rar' does not exist"},
      {"not a database", [](FakeContent& c) { c.is_database = false; },
       "Invalid file format. Found signature: 'PK\x03\x04', expected: 'MVRDB' - Native error: 10470"},
      {"wrong password, no dialog", [](FakeContent& c) { c.password = "other"; },
       "Cannot open database - incorrect password - Native error: 30445"},
      {"no table", [](FakeContent& c) { c.table = "kids"; },
       "Table 'baby' not exists. - Native error: 30396"},
      {"no field", [](FakeContent& c) { c.field = "movie"; }, "MVRTable3: Field 'flash' not found"},
      {"empty table", [](FakeContent& c) { c.records.clear(); }, "Stream read error"},
      {"null field", [](FakeContent& c) { c.records = {std::nullopt}; }, "Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    content_ = FakeContent{};
    content_.records = {plain_};
    // Runs after the records are filled in, so that a row can clear or replace them.
    c.setup(content_);
    EXPECT_EQ(ErrorOfRun(), c.message);
    // The BLOB stream must be freed on the failing paths too, and a failed load must not be
    // followed by a rewind.
    EXPECT_EQ(content_.open_blobs, 0);
    EXPECT_EQ(std::count(content_.calls.begin(), content_.calls.end(), "rewind"), 0);
  }
}

TEST_F(ContentRoadTest, PasswordDialogAsksAgainUntilTheRightOne) {
  content_.records = {plain_};
  password_ = "";
  std::vector<std::string> typed = {"wrong", "abc123def4567"};
  // The dialog is a global setting and this one captures a local by reference, so the previous one
  // has to be put back before the test ends.
  auto previous = platform::SetPasswordDialog([&](std::string_view, std::string& password) {
    // Cancels once the answers run out; otherwise front() would be called on an empty vector.
    if (typed.empty()) return false;
    password = typed.front();
    typed.erase(typed.begin());
    return true;
  });
  Run();
  platform::SetPasswordDialog(previous);
  // The empty password and "wrong" are each rejected once, then the second typed answer opens the
  // database.
  EXPECT_EQ(std::count(content_.calls.begin(), content_.calls.end(), "password rejected"), 2);
  EXPECT_EQ(content_.calls.back(), "database close");
}

TEST_F(ContentRoadTest, CancelledDialogEndsWithTheWrongPasswordError) {
  content_.records = {plain_};
  password_ = "nope";
  int shown = 0;
  auto previous = platform::SetPasswordDialog([&](std::string_view, std::string&) {
    ++shown;
    return false;
  });
  // ErrorOfRun catches the error, so the line that restores the previous dialog is still reached.
  EXPECT_EQ(ErrorOfRun(), "Cannot open database - incorrect password - Native error: 30445");
  platform::SetPasswordDialog(previous);
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace shell
