/*
 * Sorts a subcommand's arguments into positionals, flags and option values, checked against the
 * names given at construction. Parse fills the containers that the const query methods read, so it
 * has to run first: until then each option looks absent. Bad input surfaces as UsageError, from
 * Parse or from the two checking queries.
 */
#include "tools/mvrdb/arg_parser.h"

#include <charconv>

#include "tools/mvrdb/command.h"

namespace mvrdb {

ArgParser::ArgParser(std::set<std::string> value_options, std::set<std::string> flags,
                     std::map<std::string, std::string> short_aliases)
    : value_options_(std::move(value_options)),
      flags_(std::move(flags)),
      short_aliases_(std::move(short_aliases)) {}

void ArgParser::Parse(const std::vector<std::string>& args) {
  bool only_positionals = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" and an empty argument count as positionals; the empty test also guards arg[0]. A
    // positional such as "-5" must follow "--", or it is looked up as a short alias.
    if (only_positionals || arg == "-" || arg.empty() || arg[0] != '-') {
      positionals_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_positionals = true;
      continue;
    }
    if (arg.size() == 2 && arg[1] != '-') {
      auto alias = short_aliases_.find(arg);
      if (alias == short_aliases_.end()) throw UsageError("unknown option " + arg);
      arg = alias->second;
    }
    std::optional<std::string> inline_value;
    // The first '=' splits, so "--where=id=1" gives the name "--where" and the value "id=1".
    if (auto eq = arg.find('='); eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (flags_.count(arg) != 0) {
      if (inline_value) throw UsageError("option " + arg + " takes no value");
      present_flags_.insert(arg);
    } else if (value_options_.count(arg) != 0) {
      if (inline_value) {
        values_[arg] = *inline_value;
      } else {
        if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
        // The next argument is taken as it stands, even "--" or one that begins with '-', and the
        // increment keeps the loop from reading it again.
        values_[arg] = args[++i];
      }
      all_values_[arg].push_back(values_[arg]);
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
}

bool ArgParser::Has(const std::string& name) const {
  return present_flags_.count(name) != 0 || values_.count(name) != 0;
}

std::optional<std::string> ArgParser::Value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ArgParser::Values(const std::string& name) const {
  auto it = all_values_.find(name);
  if (it == all_values_.end()) return {};
  return it->second;
}

void ArgParser::RequirePositionals(std::size_t min, std::size_t max) const {
  if (positionals_.size() < min) throw UsageError("missing arguments");
  if (positionals_.size() > max) throw UsageError("too many arguments");
}

long long ArgParser::IntValue(const std::string& name, long long fallback, long long min,
                              long long max) const {
  auto text = Value(name);
  if (!text) return fallback;
  long long value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Requiring the end of the text refuses "12k"; an empty or overflowing number sets error. The
  // fallback is returned above without a range check.
  if (error != std::errc() || end != text->data() + text->size() || value < min || value > max) {
    throw UsageError("option " + name + " needs an integer from " + std::to_string(min) + " to " +
                     std::to_string(max));
  }
  return value;
}

}  // namespace mvrdb
