// A small command-line parser for mvrdb subcommands: long options with or
// without a value ("--name VALUE" or "--name=VALUE"), flags, and positionals.
// Unknown options, missing values and wrong positional counts raise UsageError.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mvrdb {

class ArgParser {
 public:
  // `value_options`: options that take a value; `flags`: options that do not.
  // Short aliases map a one-letter option ("-o") to a long one ("--output").
  ArgParser(std::set<std::string> value_options, std::set<std::string> flags,
            std::map<std::string, std::string> short_aliases = {});

  void Parse(const std::vector<std::string>& args);

  bool Has(const std::string& name) const;
  // The value of an option given once; the last one when it was repeated.
  std::optional<std::string> Value(const std::string& name) const;
  // Every value of a repeatable option, in command-line order.
  std::vector<std::string> Values(const std::string& name) const;
  const std::vector<std::string>& Positionals() const { return positionals_; }
  // Raises UsageError unless between min and max positionals were given.
  void RequirePositionals(std::size_t min, std::size_t max) const;
  // The integer value of an option, range-checked; `fallback` when absent.
  long long IntValue(const std::string& name, long long fallback, long long min, long long max) const;

 private:
  std::set<std::string> value_options_;
  std::set<std::string> flags_;
  std::map<std::string, std::string> short_aliases_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> all_values_;
  std::set<std::string> present_flags_;
  std::vector<std::string> positionals_;
};

}  // namespace mvrdb
