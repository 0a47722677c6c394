// The content road over the engine's own components learn2 and MVRTable3:
// the movie of the first record read into the control, and the errors of the
// road with the engine's messages.
#include "shell/engine_content.h"

#include <gtest/gtest.h>

#include "moviehost/movie_state.h"
#include "shell/content_road.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_database_data.h"

namespace shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct CapturingMovie : IMovieTarget {
  void LoadMovieFromStream(platform::TMemoryStream& stream) override {
    state = moviehost::ComposeMovieState(Bytes(stream.Bytes().begin(), stream.Bytes().end()),
                                         Bytes{0x67, 0x55, 0x66, 0x55});
  }
  void Rewind() override { ++rewinds; }
  Bytes state;
  int rewinds = 0;
};

class EngineContentTest : public mvr::testing::EngineTest {
 protected:
  std::string Run(const std::string& dir, const std::string& password) {
    TForm1::Components components = MakeEngineComponents();
    return mvr::testing::MessageOf(
        [&] { RunContentRoad(*components.learn2, *components.MVRTable3, movie_, dir, password); });
  }
  CapturingMovie movie_;
};

TEST_F(EngineContentTest, FirstRecordsMovieReachesTheControl) {
  mvr::testing::FakeStorage storage;
  mvr::testing::FakeStorageScope scope(storage);
  std::string file = scratch_.File("ya.rar");
  mvr::testing::WriteAll(file, {0});
  storage.files[file].password = "abc123def4567";
  auto& baby = storage.AddTable(file, "baby");
  baby.fields.AddField("id", mvr::testing::kAdvancedInteger);
  baby.fields.AddField("flash", mvr::testing::kAdvancedBlob);
  baby.fields.CalculateLayout();
  Bytes movie = {'F', 'W', 'S', 6, 12, 0, 0, 0, 9, 8, 7, 6};
  baby.AddRecord({{0, 1}}, {{1, movie}});
  baby.AddRecord({{0, 2}}, {{1, Bytes{'F', 'W', 'S', 6, 9, 0, 0, 0, 1}}});
  std::string dir = std::filesystem::path(file).parent_path().string();
  EXPECT_EQ(Run(dir, "abc123def4567"), "");
  EXPECT_EQ(Bytes(movie_.state.begin() + 8, movie_.state.begin() + 20), movie);
  EXPECT_EQ(movie_.rewinds, 1);
  EXPECT_TRUE(baby.last_never_spill);  // DisableTempFiles reached the cursor
}

TEST_F(EngineContentTest, RoadErrorsWithTheEngineMessages) {
  std::string real = MakeDatabase("ya.rar", "abc123def4567", 1, {"baby"});
  std::string dir = std::filesystem::path(real).parent_path().string();
  // A real database: the right password connects and the road goes on to the table.
  std::string past_open = Run(dir, "abc123def4567");
  EXPECT_NE(past_open, "");
  EXPECT_EQ(past_open.find("30445"), std::string::npos) << past_open;
  EXPECT_TRUE(dialogs_->shown.empty());
  // The wrong password: the dialog asks; a wrong answer, then Cancel.
  dialogs_->password_answers = {std::string("nope"), std::nullopt};
  EXPECT_EQ(Run(dir, "wrong"), "Cannot open database - incorrect password - Native error: 30445");
  EXPECT_EQ(dialogs_->shown, (std::vector<std::string>{"password:", "password:"}));
  // The right answer typed into the dialog goes on with the road.
  dialogs_->password_answers = {std::string("abc123def4567")};
  EXPECT_EQ(Run(dir, ""), past_open);
  std::filesystem::remove(real);
  EXPECT_EQ(Run(dir, "x"), "learn2: Database file '" + real + "' does not exist");
  mvr::testing::WriteAll(real, std::vector<std::uint8_t>(8192, 'Z'));
  std::string not_database = Run(dir, "x");
  EXPECT_NE(not_database.find("Invalid file format. Found signature:"), std::string::npos) << not_database;
  EXPECT_NE(not_database.find("Native error: 10470"), std::string::npos) << not_database;
  EXPECT_EQ(movie_.rewinds, 0);
}

}  // namespace
}  // namespace shell
