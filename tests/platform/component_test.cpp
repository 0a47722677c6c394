/*
 * Checks ownership between components and the prefix on their database errors. Children are
 * created with new and handed to an owner, which deletes them when it is destroyed; the shared log
 * shows the order.
 */
#include "platform/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"

namespace platform {
namespace {

// Records its destruction in a shared log.
class Logged : public TComponent {
 public:
  Logged(TComponent* owner, std::string name, std::vector<std::string>& log) : TComponent(owner), log_(log) {
    SetName(name);
  }
  ~Logged() override { log_.push_back(Name()); }

 private:
  // Written from the destructor, so the log must be declared before the components that use it.
  std::vector<std::string>& log_;
};

TEST(ComponentTest, OwnerDestroysWhatItOwnsLastFirst) {
  std::vector<std::string> log;
  {
    Logged form(nullptr, "Form1", log);
    new Logged(&form, "learn2", log);
    auto* table = new Logged(&form, "MVRTable3", log);
    new Logged(table, "inner", log);
    // Just direct children count: inner belongs to the table.
    EXPECT_EQ(form.ComponentCount(), 2u);
  }
  // Each destructor body logs before its base destroys what it owns.
  EXPECT_EQ(log, (std::vector<std::string>{"Form1", "MVRTable3", "inner", "learn2"}));
}

TEST(ComponentTest, DeletingAnOwnedComponentLeavesTheOwnersList) {
  std::vector<std::string> log;
  Logged form(nullptr, "Form1", log);
  auto* owned = new Logged(&form, "learn2", log);
  delete owned;
  // The child must remove itself from the list, or the form would delete it a second time.
  EXPECT_EQ(form.ComponentCount(), 0u);
}

TEST(ComponentTest, DatabaseErrorsCarryTheNameAsPrefix) {
  std::vector<std::string> log;
  Logged named(nullptr, "learn2", log);
  Logged unnamed(nullptr, "", log);
  try {
    named.DatabaseError("Database name missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "learn2: Database name missing");
  }
  try {
    unnamed.DatabaseError("Database name missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    // An empty name adds no colon either.
    EXPECT_EQ(e.Message(), "Database name missing");
  }
}

}  // namespace
}  // namespace platform
