/*
 * Takes variables out of the environment and looks at the memory they occupied, which has to be
 * zeroed as well as unlinked. One test uses an entry made by setenv, another puts its own array in
 * place of environ to get duplicate names.
 */
#include "platform/secret_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

extern char** environ;

namespace platform {
namespace {

TEST(SecretEnvironmentTest, TakingAVariableRemovesAndWipesIt) {
  ::setenv("P2_SECRET_TEST", "hush", 1);
  // getenv points behind the '=', so going back over the name gives the start of the entry. This
  // has to happen before the take, after which getenv finds nothing.
  char* entry = ::getenv("P2_SECRET_TEST") - std::strlen("P2_SECRET_TEST=");
  EXPECT_EQ(TakeEnvironmentVariable("P2_SECRET_TEST"), std::optional<std::string>("hush"));
  EXPECT_EQ(::getenv("P2_SECRET_TEST"), nullptr);
  // 15 characters of "P2_SECRET_TEST=" plus 4 of the value.
  EXPECT_EQ(std::string(entry, 19), std::string(19, '\0'));
  EXPECT_EQ(TakeEnvironmentVariable("P2_SECRET_TEST"), std::nullopt);
}

TEST(SecretEnvironmentTest, EveryEntryOfTheNameGoesAndOnlyThose) {
  // Shares the whole wanted name as a prefix, so a comparison that ignored the '=' would remove it
  // too.
  char other[] = "P2_SECRET_TESTS=stays";
  char first[] = "P2_SECRET_TEST=first";
  char second[] = "P2_SECRET_TEST=second";
  char* entries[] = {other, first, second, nullptr};
  char** saved = environ;
  environ = entries;
  std::optional<std::string> value = TakeEnvironmentVariable("P2_SECRET_TEST");
  const std::string left = environ[0] != nullptr ? environ[0] : "";
  const bool only_one_left = environ[0] != nullptr && environ[1] == nullptr;
  // Restored before the checks, since environ is process-wide and entries is a local array.
  environ = saved;
  EXPECT_EQ(value, std::optional<std::string>("first"));  // what getenv answers
  EXPECT_EQ(left, "P2_SECRET_TESTS=stays");
  EXPECT_TRUE(only_one_left);
  EXPECT_EQ(std::string(first, sizeof first), std::string(sizeof first, '\0'));
  EXPECT_EQ(std::string(second, sizeof second), std::string(sizeof second, '\0'));
}

TEST(SecretEnvironmentTest, WipeStringEmptiesIt) {
  std::string text = "secret";
  WipeString(text);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace platform
