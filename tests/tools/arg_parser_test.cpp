/*
 * Checks how a parser with two value options, one flag and one short alias splits a command line,
 * and which usage errors it raises. Tables of cases each run through a fresh parser, so nothing
 * parsed for one case can leak into the next. Parse comes first and the queries then read what it
 * stored; an integer's text and range are checked in the query, not in Parse.
 */
#include "tools/mvrdb/arg_parser.h"

#include <gtest/gtest.h>

#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

ArgParser MakeParser() { return ArgParser({"--output", "--level"}, {"--verbose"}, {{"-o", "--output"}}); }

TEST(ArgParserTest, OptionsFlagsAndPositionals) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> output;
    bool verbose;
    std::vector<std::string> positionals;
  };
  // A value option takes the next argument even when that starts with a dash, so "--output -v"
  // gives "-v". The value splits off at the first "=", so "--output=x=y" gives "x=y". A repeated
  // option keeps its last value, and "--" turns what follows into positionals.
  const Case cases[] = {
      {{"a", "--output", "x", "b"}, "x", false, {"a", "b"}},
      {{"--output=x=y", "--verbose"}, "x=y", true, {}},
      {{"-o", "x", "-"}, "x", false, {"-"}},
      {{"--output", "-v"}, "-v", false, {}},
      {{"--output="}, "", false, {}},
      {{"--", "--verbose", "-o"}, std::nullopt, false, {"--verbose", "-o"}},
      {{"--output", "1", "--output", "2"}, "2", false, {}},
      {{""}, std::nullopt, false, {""}},
  };
  for (const auto& c : cases) {
    ArgParser parser = MakeParser();
    parser.Parse(c.args);
    EXPECT_EQ(parser.Value("--output"), c.output);
    EXPECT_EQ(parser.Has("--output"), c.output.has_value());
    EXPECT_EQ(parser.Has("--verbose"), c.verbose);
    EXPECT_EQ(parser.Positionals(), c.positionals);
  }
}

TEST(ArgParserTest, MalformedCommandLinesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--unknown"}, "unknown option --unknown"},
      {{"-x"}, "unknown option -x"},
      {{"--output"}, "option --output needs a value"},
      {{"--verbose=1"}, "option --verbose takes no value"},
      {{"-ov"}, "unknown option -ov"},
  };
  for (const auto& c : cases) {
    ArgParser parser = MakeParser();
    try {
      parser.Parse(c.args);
      ADD_FAILURE() << c.message;
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ArgParserTest, PositionalCounts) {
  ArgParser parser = MakeParser();
  parser.Parse({"a", "b"});
  EXPECT_NO_THROW(parser.RequirePositionals(2, 2));
  EXPECT_THROW(parser.RequirePositionals(3, 4), UsageError);
  EXPECT_THROW(parser.RequirePositionals(0, 1), UsageError);
}

TEST(ArgParserTest, IntegerValuesAreRangeChecked) {
  struct Case {
    const char* text;
    bool valid;
    long long value;
  };
  // Both ends of 0..9 are valid. The long run of nines overflows a long long and must give the
  // same message as 10.
  const Case cases[] = {
      {"5", true, 5},   {"0", true, 0},
      {"9", true, 9},   {"10", false, 0},
      {"-1", false, 0}, {"+5", false, 0},
      {"5x", false, 0}, {"", false, 0},
      {" 5", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    ArgParser parser = MakeParser();
    parser.Parse({"--level", c.text});
    if (c.valid) {
      EXPECT_EQ(parser.IntValue("--level", 3, 0, 9), c.value) << c.text;
    } else {
      try {
        parser.IntValue("--level", 3, 0, 9);
        ADD_FAILURE() << c.text;
      } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "option --level needs an integer from 0 to 9");
      }
    }
  }
  // Without the option the query returns its default, here 3.
  ArgParser absent = MakeParser();
  absent.Parse({});
  EXPECT_EQ(absent.IntValue("--level", 3, 0, 9), 3);
}

}  // namespace
}  // namespace mvrdb
