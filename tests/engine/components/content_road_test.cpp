// The content road end to end on real database files: components, local
// engine and disk storage together.
#include <gtest/gtest.h>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/local/database_data_registry.h"
#include "platform/memory_stream.h"
#include "tests/support/engine_fixture.h"

namespace mvr {
namespace {

using testing::MessageOf;
using testing::NativeCodeOf;

// Repeatable filler that differs by seed. The remainder alone would repeat every 251 bytes; the
// XOR with i >> 9 changes the pattern every 512 bytes, so swapped or repeated blocks show up in a
// comparison. With seed 7, byte 0 is 7 and byte 512 is 66 ^ 1 = 67.
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251 ^ (i >> 9));
  return bytes;
}

// Both components are owned by form_, so the raw pointers must not be deleted and are dangling
// once form_ is reset. The table is tied to the database by the shared database name "learn2", not
// by a pointer.
class ContentRoadTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    form_ = std::make_unique<platform::TComponent>(nullptr);
    database_ = new TMVRDatabase(form_.get());
    database_->SetName("learn2");
    database_->SetDatabaseName("learn2");
    table_ = new TMVRTable(form_.get());
    table_->SetName("MVRTable3");
    table_->SetDatabaseName("learn2");
  }
  void TearDown() override {
    // The components go first, so that a file they still hold open is released before the count.
    // The two entries left are the built-in "MEMORY" and "TEMP"; a third would mean that a test
    // leaked its database.
    form_.reset();
    EXPECT_EQ(TMVRDatabaseDataRegistry::Instance().Count(), 2u);
    EngineTest::TearDown();
  }
  // Steps 1 to 15 of the road with `password`; the movie or the error.
  std::vector<std::uint8_t> Road(const std::string& file, const std::string& password) {
    database_->SetDatabaseFileName(file);
    database_->SetPassword(password);
    database_->SetDisableTempFiles(true);
    database_->Open();
    table_->SetTableName("baby");
    table_->Open();
    platform::TMemoryStream memory;
    platform::TField& field = table_->FieldByName("flash");
    auto blob = table_->CreateBlobStream(field, platform::TBlobStreamMode::bmRead);
    std::int64_t size = blob->Size();
    // A null or empty field and a table without records all give size 0 here, so the copy is
    // skipped and the movie comes back empty.
    if (size > 0) memory.CopyFrom(*blob, size);
    // The stream comes from the table, so it is released while the table and database are still
    // open; those then close in the reverse order of opening.
    blob.reset();
    table_->Close();
    database_->Close();
    auto bytes = memory.Bytes();
    return {bytes.begin(), bytes.end()};
  }

  std::unique_ptr<platform::TComponent> form_;
  TMVRDatabase* database_ = nullptr;
  TMVRTable* table_ = nullptr;
};

TEST_F(ContentRoadTest, ReadsTheFirstRecordOfEveryCipherAndAlgorithm) {
  for (std::uint8_t algorithm : {0, 1, 2, 3}) {
    for (std::uint8_t cipher = 0; cipher < 8; ++cipher) {
      SCOPED_TRACE(::testing::Message() << "cipher " << int(cipher) << " algorithm " << int(algorithm));
      // The 32 combinations share one pair of components, which works because Road closes both at
      // its end. Cipher 1 gets the large movie of 700000 bytes, the others 5000. The second record
      // of 10 bytes must never be what comes back.
      std::vector<std::uint8_t> movie = Bytes(cipher == 1 ? 700000 : 5000, cipher);
      std::string file =
          MakeContentDatabase("ya" + std::to_string(cipher) + std::to_string(algorithm) + ".rar",
                              "abc123def4567", cipher, {movie, Bytes(10, 1)}, algorithm);
      EXPECT_EQ(Road(file, "abc123def4567"), movie);
    }
  }
}

TEST_F(ContentRoadTest, WrongPasswordThenTheRightOneTypedIn) {
  std::vector<std::uint8_t> movie = Bytes(3000, 7);
  std::string file = MakeContentDatabase("ya.rar", "abc123def4567", 1, {movie});
  // Three attempts in all: "wrong" from the setting, then "typo" and the right password from the
  // dialog. Only the two failures before the last attempt open a dialog, hence two entries.
  dialogs_->password_answers = {std::string("typo"), std::string("abc123def4567")};
  EXPECT_EQ(Road(file, "wrong"), movie);
  EXPECT_EQ(dialogs_->shown.size(), 2u);
}

TEST_F(ContentRoadTest, CancelEndsTheRoadWith30445) {
  std::string file = MakeContentDatabase("ya.rar", "abc123def4567", 1, {Bytes(10, 1)});
  // An answer without a value stands for Cancel, which ends the asking and lets the password error
  // through.
  dialogs_->password_answers = {std::nullopt};
  EXPECT_EQ(MessageOf([&] { Road(file, "wrong"); }),
            "Cannot open database - incorrect password - Native error: 30445");
  EXPECT_FALSE(database_->Connected());
}

TEST_F(ContentRoadTest, NullFieldAndEmptyTableGiveAnEmptyMovie) {
  std::string null_file = MakeContentDatabase("null.rar", "pw", 1, {std::nullopt});
  EXPECT_TRUE(Road(null_file, "pw").empty());
  std::string empty_value = MakeContentDatabase("zero.rar", "pw", 1, {std::vector<std::uint8_t>{}});
  EXPECT_TRUE(Road(empty_value, "pw").empty());
  std::string empty_table = MakeContentDatabase("empty.rar", "pw", 1, {});
  EXPECT_TRUE(Road(empty_table, "pw").empty());
}

TEST_F(ContentRoadTest, MissingTableAndFieldOnARealFile) {
  // The file opens with its password but holds no table "baby", so Road raises at the table's Open
  // and never reaches its own Close calls. That is why the test closes the database itself before
  // going on.
  std::string file = MakeDatabase("ya.rar", "pw", 1, {});
  EXPECT_EQ(MessageOf([&] { Road(file, "pw"); }), "Table 'baby' not exists. - Native error: 30396");
  EXPECT_FALSE(table_->Active());
  database_->Close();
  std::string content = MakeContentDatabase("content.rar", "pw", 1, {Bytes(10, 1)});
  database_->SetDatabaseFileName(content);
  database_->Open();
  table_->SetTableName("baby");
  table_->Open();
  EXPECT_EQ(MessageOf([&] { table_->FieldByName("flash2"); }), "MVRTable3: Field 'flash2' not found");
}

TEST_F(ContentRoadTest, SeveralRecordsAreWalkedInNaturalOrder) {
  std::string file = MakeContentDatabase("ya.rar", "pw", 1, {Bytes(5, 1), std::nullopt, Bytes(7, 3)});
  database_->SetDatabaseFileName(file);
  database_->SetPassword("pw");
  table_->SetTableName("baby");
  // The database is not opened explicitly: opening the table connects it, using the file name and
  // password set above.
  table_->Open();
  EXPECT_EQ(table_->RecordCount(), 3);
  std::vector<std::int32_t> ids;
  std::vector<std::int64_t> sizes;
  for (; !table_->Eof(); table_->Next()) {
    std::int32_t id = 0;
    table_->FieldByName("id").GetData(&id);
    ids.push_back(id);
    // The null record in the middle must yield a stream of size 0 and still count as a record, so
    // the sizes stay in step with the ids.
    sizes.push_back(
        table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead)->Size());
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{5, 0, 7}));
}

}  // namespace
}  // namespace mvr

namespace mvr {
namespace {

TEST_F(ContentRoadTest, RepairCopiesEveryRecordAndBlob) {
  std::vector<std::uint8_t> movie = Bytes(400000, 9);
  std::string file = MakeContentDatabase("ya.rar", "abc123def4567", 4, {movie, std::nullopt, Bytes(3, 1)}, 2);
  testing::PatchValue<std::uint8_t>(file, 42, 1);  // a commit was being written
  dialogs_->confirm_answer = true;
  // Road answers the repair question, rebuilds the file and reads the first movie from the rebuilt
  // copy. Its 400000 bytes must come through unchanged.
  EXPECT_EQ(Road(file, "abc123def4567"), movie);
  ASSERT_EQ(dialogs_->shown.size(), 2u);
  EXPECT_EQ(dialogs_->shown[0], std::string("confirm:") + TMVRDatabase::kRepairQuestion);
  EXPECT_EQ(dialogs_->shown[1], "wait");  // the progress of the rebuild
  // Offset 42 was patched to 1 above; after the repair and a normal close it holds 2.
  EXPECT_EQ(testing::ReadAll(file)[42], 2);
  EXPECT_EQ(database_->CipherId(), 4);
  // Road left both components closed but kept their settings, so they reopen without new ones. The
  // walk then checks the records behind the movie: the null stays null, and the last blob keeps
  // its 3 bytes.
  database_->Open();
  table_->Open();
  EXPECT_EQ(table_->RecordCount(), 3);
  table_->Next();
  EXPECT_TRUE(table_->FieldByName("flash").IsNull());
  table_->Next();
  EXPECT_EQ(table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead)->Size(),
            3);
}

}  // namespace
}  // namespace mvr
