// Record operations grouped under one commit (TMVRDiskTable::WriteInOneCommit):
// all of them stay, or, after any failure inside, none does and the file is
// as it was.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::ReadAll;
using testing::ScratchDir;

class OneCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("one.mvr");
    DatabaseCatalog::CreateDatabase(path_, {}, {1024, 4, 20});
    DatabaseCatalog catalog(path_, {}, false);
    TMVRFieldDefs fields;
    fields.AddField("n", 7);
    fields.AddField("s", 2, 200);
    TMVRDiskTable::Create(catalog, "t", fields, {}, {}, 0);
  }

  static void Insert(TMVRDiskTable& table, std::int32_t n) {
    std::vector<std::uint8_t> record = table.NewRecordBuffer();
    TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &n, record);
    table.InsertRecord(0, record);
  }

  ScratchDir dir_;
  std::string path_;
};

TEST_F(OneCommitTest, EveryOperationStaysAfterTheCommit) {
  {
    DatabaseCatalog catalog(path_, {}, false);
    auto table = TMVRDiskTable::Open(catalog, "t", 0);
    // Enough records for several record pages.
    table->WriteInOneCommit(0, [&] {
      for (std::int32_t n = 0; n < 50; ++n) Insert(*table, n);
    });
    EXPECT_EQ(table->GetRecordCountNatural(), 50);
  }
  DatabaseCatalog catalog(path_, {}, true);
  EXPECT_EQ(TMVRDiskTable::Open(catalog, "t", 0)->GetRecordCountNatural(), 50);
}

// A failure after many inserts, raised by the work or by an operation that
// the work caught, leaves every byte of the file as it was.
TEST_F(OneCommitTest, AFailureLeavesTheFileAsItWas) {
  const std::vector<std::uint8_t> before = ReadAll(path_);
  for (const bool caught : {false, true}) {
    SCOPED_TRACE(caught);
    DatabaseCatalog catalog(path_, {}, false);
    auto table = TMVRDiskTable::Open(catalog, "t", 0);
    auto work = [&] {
      for (std::int32_t n = 0; n < 50; ++n) Insert(*table, n);
      std::vector<std::uint8_t> too_short(4);
      if (!caught) throw std::runtime_error("stop");
      try {
        table->InsertRecord(0, too_short);
      } catch (const EMVRException&) {
      }
    };
    EXPECT_ANY_THROW(table->WriteInOneCommit(0, work));
    EXPECT_EQ(table->GetRecordCountNatural(), 0);
  }
  EXPECT_EQ(ReadAll(path_), before);
}

}  // namespace
}  // namespace mvr
