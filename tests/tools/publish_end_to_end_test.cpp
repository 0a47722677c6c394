// A publisher's whole road through the real mvrdb binary: a schema with
// every key type (NaN and the infinities too), `create`, `import` of
// thousands of records (trees of several levels), then `delete` and
// `update` until pages merge. After each step `verify` passes and every
// index, dumped both ways, holds each record once in key order, checked
// here value by value (text through the engine's own collation, with the
// truncated-prefix rule of stored keys). Duplicate keys are refused with
// their codes and leave the file byte-identical.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/index/locale_collation.h"
#include "tests/tools/table_fixture.h"
#include "tools/mvrdb/field_text.h"
#include "tools/mvrdb/json_reader.h"

namespace mvrdb::testing {
namespace {

// ------------------------------------------------------------ the binary

struct BinaryRun {
  // Stays -1 when the fork or the wait fails. Otherwise it is the exit status, with 126 for a
  // redirection that could not be opened, 127 for a failed exec, and 128 plus the signal number
  // for a killed process.
  int status = -1;
  std::string out;
  std::string err;
};

// Reads bytes unchanged, so it also serves for comparing whole database files. A file that cannot
// be opened reads as empty.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs bin/mvrdb with `args`, stdin from `input` (none: /dev/null), its
// output through files in `dir`.
BinaryRun RunMvrdbBinary(const std::filesystem::path& dir, std::vector<std::string> args,
                         const std::string& input = {}) {
  const std::string tool = std::string(MVR_BINARY_DIR) + "/bin/mvrdb";
  // The names are fixed, so each run in a directory overwrites the output of the one before, and
  // two runs must not overlap there.
  const std::string out = (dir / "run.out").string();
  const std::string err = (dir / "run.err").string();
  const std::string in = input.empty() ? std::string("/dev/null") : input;
  // The pointers lead into `tool` and `args`, which live until this function returns. Building the
  // array before the fork leaves the child nothing to do but open, redirect and exec. execv wants
  // the closing null pointer.
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in_fd = open(in.c_str(), O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process; a plain exit would run them a second time.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  BinaryRun run;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return run;
  // A segmentation fault (signal 11) becomes 139, so a crash cannot pass for the ordinary failure
  // status 1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // A line counts only when its newline is there: "a\nb" gives just "a", and empty text gives no
  // lines. Empty lines in between are kept.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// ------------------------------------------------------------ the table

// How the test orders a field's values on its own.
enum class Order { kSigned, kUnsigned, kFloat, kFixedWidthText, kLogical, kNarrow, kBytes, kWide };

struct Field {
  const char* name;
  const char* type;
  // 0 means that the type has no size to declare, and SchemaJson then leaves the "size" key out.
  int size;
  Order order;
  int memory_bytes;  // the record buffer's bytes of the value, for truncation
};

// The one list behind the schema, the record lines and the comparisons. memory_bytes counts a
// terminator for text: STRING 40 takes 41 bytes and WIDESTRING 40 takes (40 + 1) * 2 = 82. Against
// the 20-byte key limit, g, name and w are the fields whose keys are cut. A new field also needs a
// branch in ValueOf.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      {"id", "INTEGER", 0, Order::kSigned, 4},
      {"i8", "SHORTINT", 0, Order::kSigned, 1},
      {"u8", "BYTE", 0, Order::kUnsigned, 1},
      {"i16", "SMALLINT", 0, Order::kSigned, 2},
      {"u16", "WORD", 0, Order::kUnsigned, 2},
      {"i32", "INTEGER", 0, Order::kSigned, 4},
      {"u32", "CARDINAL", 0, Order::kUnsigned, 4},
      {"i64", "LARGEINT", 0, Order::kSigned, 8},
      {"f", "FLOAT", 0, Order::kFloat, 8},
      {"sg", "SINGLE", 0, Order::kFloat, 4},
      {"d", "DATE", 0, Order::kFixedWidthText, 4},
      {"t", "TIME", 0, Order::kFixedWidthText, 4},
      {"dt", "DATETIME", 0, Order::kFixedWidthText, 8},
      {"b", "LOGICAL", 0, Order::kLogical, 2},
      {"g", "GUID", 38, Order::kNarrow, 39},
      {"by", "BYTES", 6, Order::kBytes, 7},
      {"c", "CHAR", 8, Order::kNarrow, 9},
      {"name", "STRING", 40, Order::kNarrow, 41},
      {"code", "STRING", 12, Order::kNarrow, 13},
      {"w", "WIDESTRING", 40, Order::kWide, 82},
  };
  return fields;
}

// An unknown name throws, so a misspelt column in Indexes() fails the test instead of going
// unchecked.
const Field& FieldNamed(const std::string& name) {
  for (const Field& field : Fields()) {
    if (field.name == name) return field;
  }
  throw std::logic_error("no field " + name);
}

// The defaults stand for an ascending, case-sensitive column, so {"name", false, true} is
// ascending and case-blind.
struct Column {
  const char* field;
  bool descending = false;
  bool case_insensitive = false;
};

struct Index {
  const char* name;
  bool unique;
  bool primary;
  std::vector<Column> columns;
};

// Every stored key keeps 20 bytes of a longer value (the default).
constexpr int kMaxIndexedBytes = 20;

// Together these cover every field, both directions, case-blind text and keys of two columns.
// CheckEveryIndex walks this list, so it must describe the indexes that the file really has at
// that moment.
const std::vector<Index>& Indexes() {
  static const std::vector<Index> indexes = {
      {"Pk", true, true, {{"id"}}},
      {"ByCode", true, false, {{"code"}}},
      {"ByI8", false, false, {{"i8", true}}},
      {"ByU8", false, false, {{"u8"}}},
      {"ByI16", false, false, {{"i16"}}},
      {"ByU16", false, false, {{"u16", true}}},
      {"ByI32Id", false, false, {{"i32"}, {"id", true}}},
      {"ByU32", false, false, {{"u32"}}},
      {"ByI64", false, false, {{"i64", true}}},
      {"ByF", false, false, {{"f"}}},
      {"BySg", false, false, {{"sg", true}}},
      {"ByD", false, false, {{"d"}}},
      {"ByT", false, false, {{"t", true}}},
      {"ByDt", false, false, {{"dt"}}},
      {"ByBD", false, false, {{"b"}, {"d", true}}},
      {"ByG", false, false, {{"g"}}},
      {"ByBy", false, false, {{"by"}}},
      {"ByC", false, false, {{"c", true}}},
      {"ByName", false, false, {{"name", false, true}}},
      {"ByNameCase", false, false, {{"name"}, {"i8"}}},
      {"ByW", false, false, {{"w", true}}},
      {"ByWNoCase", false, false, {{"w", false, true}, {"u8", true}}},
  };
  return indexes;
}

std::string SchemaJson() {
  std::string json = R"([{"table": "k", "fields": [)";
  for (const Field& field : Fields()) {
    // The address comparison finds the first element and omits the comma there. It works because
    // the loop variable is a reference into the static vector; a copy would have another address.
    json += std::string(&field == &Fields().front() ? "" : ", ") + R"({"name": ")" + field.name +
            R"(", "type": ")" + field.type + "\"" +
            (field.size > 0 ? ", \"size\": " + std::to_string(field.size) : std::string()) + "}";
  }
  json += R"(], "indexes": [)";
  for (const Index& index : Indexes()) {
    json += std::string(&index == &Indexes().front() ? "" : ", ") + R"({"name": ")" + index.name +
            R"(", "unique": )" + (index.unique ? "true" : "false") + R"(, "primary": )" +
            (index.primary ? "true" : "false") + R"(, "columns": [)";
    for (const Column& column : index.columns) {
      json += std::string(&column == &index.columns.front() ? "" : ", ") + R"({"field": ")" + column.field +
              R"(", "descending": )" + (column.descending ? "true" : "false") + R"(, "case_insensitive": )" +
              (column.case_insensitive ? "true" : "false") + "}";
    }
    json += "]}";
  }
  // The constraints give the two unique indexes names of their own, PkC and UqCode, and it is
  // these names that the duplicate tests look for in the messages.
  return json + R"(], "constraints": [{"name": "PkC", "type": "PRIMARY KEY", "object": "Pk"},
                                      {"name": "UqCode", "type": "UNIQUE", "object": "ByCode"}]}])";
}

// ------------------------------------------------------------ the records

std::uint64_t Mix(std::uint64_t x) {  // splitmix64
  // Adding the constant first keeps an input of 0 from staying 0. The unsigned arithmetic wraps by
  // definition, so the same input gives the same result on every run.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

template <typename T, std::size_t N>
T Pick(const T (&values)[N], std::uint64_t r) {
  // The index wraps around the list: with the seven i8 values, r = 9 gives 9 % 7 = 2 and so -1.
  // All the values must have one type for T to be deduced, which is why some callers cast.
  return values[r % N];
}

// Nothing is escaped, so the text must not contain a quote, a backslash or a control character.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Hex2(std::uint64_t value, int digits) {
  char text[24];
  // `digits` is a minimum width: 255 with 4 digits gives "00FF", but a larger number prints in
  // full. A caller that needs an exact width has to cut the result, as the BYTES field does.
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Upper or lower case by the bits of r, so that case-blind indexes tie.
std::string MixedCase(std::string text, std::uint64_t r) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bit i decides character i, and a set bit raises it: "abc" with r = 5 becomes "AbC". The cast
    // to unsigned char keeps toupper within its allowed range.
    if ((r >> (i % 64)) & 1) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  return text;
}

// The JSON text of field `name` of record n: extremes, -0.0, denormals,
// duplicates, NULLs, and text longer than the stored key keeps.
std::string ValueOf(const std::string& name, int n) {
  // Mixing in the field's name gives the fields unrelated sequences. std::hash may differ between
  // standard libraries, so a test may rely on the kinds of values listed here but not on which
  // record gets which.
  const std::uint64_t r = Mix(static_cast<std::uint64_t>(n) * 131 + std::hash<std::string>{}(name));
  if (name == "id") return std::to_string(n);
  // 100003 is prime and does not divide 7919, so the codes are distinct for n from 0 to 100002, as
  // the unique index requires, yet not in id order: 5 gives K39595 and 13 gives 102947 - 100003,
  // K2944.
  if (name == "code") return Quoted("K" + std::to_string(n * 7919 % 100003));
  // About one value in eleven is NULL. id and code have returned by now, so the two unique keys
  // hold no NULL.
  if (r % 11 == 0) return "null";
  const std::uint64_t s = r >> 8;
  if (name == "i8") return std::to_string(Pick({-128, -127, -1, 0, 1, 126, 127}, s));
  if (name == "u8") return std::to_string(Pick({0, 1, 128, 254, 255}, s));
  if (name == "i16") return std::to_string(Pick({-32768, -32767, -300, 0, 299, 32767}, s));
  if (name == "u16") return std::to_string(Pick({0, 1, 40000, 65534, 65535}, s));
  // Gives -48 to 48, just 97 values, so thousands of records share keys and the second column of
  // ByI32Id has ties to settle.
  if (name == "i32") return std::to_string(static_cast<std::int32_t>(s % 97) - 48);
  if (name == "u32") return Pick({"0", "1", "2147483648", "4294967294", "4294967295"}, s);
  if (name == "i64") {
    // Written as text because the lowest 64-bit value cannot be spelled as one plain integer
    // literal in C++.
    return Pick({"-9223372036854775808", "-9223372036854775807", "-1", "0", "4294967296",
                 "9223372036854775806", "9223372036854775807"},
                s);
  }
  if (name == "f") {
    // Rebuilt on each call because the last entry depends on s; it runs from -60 to 64.875 in
    // steps of 0.125, which binary floating point holds exactly.
    const double values[] = {-0.0,
                             0.0,
                             5e-324,
                             -5e-324,
                             2.2250738585072009e-308,
                             DBL_MIN,
                             -DBL_MAX,
                             DBL_MAX,
                             1.5,
                             -2.25,
                             1e-310,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             static_cast<double>(s % 1000) * 0.125 - 60};
    return JsonDouble(Pick(values, s));
  }
  if (name == "sg") {
    // The chosen float is widened to double before it is printed, so 0.1f appears as the float's
    // true value and not as 0.1.
    const float values[] = {-0.0f,
                            0.0f,
                            1e-45f,
                            -1e-40f,
                            FLT_MIN,
                            FLT_MAX,
                            -FLT_MAX,
                            0.1f,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(),
                            static_cast<float>(s % 500) * 0.25f - 60};
    return JsonDouble(static_cast<double>(Pick(values, s)));
  }
  // Parsed once and kept for later calls. Dereferencing the results relies on both constants being
  // dates that ParseDateText accepts.
  static const std::int32_t first_day = *ParseDateText("0001-01-01");
  static const std::int32_t last_day = *ParseDateText("9999-12-31");
  // Bits above the lowest three choose among the two limits, a leap day and a computed date. The
  // remainder is smaller than the span, so the computed date stays before last_day.
  const auto day = [&](std::uint64_t v) {
    return static_cast<std::int32_t>(
        Pick({first_day, last_day, *ParseDateText("2000-02-29"),
              first_day + static_cast<std::int32_t>(v % static_cast<std::uint64_t>(last_day - first_day))},
             v >> 3));
  };
  const auto ms = [](std::uint64_t v) {
    // A day has 86400000 ms, so the fixed values are midnight, 23:59:59.999 and noon, and the
    // remainder stays below a full day.
    return static_cast<std::int32_t>(Pick({0, 86399999, 43200000, static_cast<int>(v % 86400000)}, v >> 5));
  };
  if (name == "d") return Quoted(DateText(day(s)));
  if (name == "t") return Quoted(TimeText(ms(s)));
  // About one record in seven uses the constant 77: 77 >> 3 is 9 and 9 % 4 is 1, which picks
  // last_day. These records share a date, so their order rests on the time of day.
  if (name == "dt") return Quoted(DateText(day(s % 7 == 0 ? 77 : s)) + " " + TimeText(ms(s >> 9)));
  if (name == "b") return s % 2 ? "true" : "false";
  // The first 20 characters of a GUID tie for three groups; the rest decides.
  if (name == "g") {
    return Quoted("{" + Hex2(s % 3, 8) + "-0000-0000-" + Hex2(s % 7, 4) + "-" + Hex2(s % 13, 12) + "}");
  }
  // One value in five has its first five bytes zero. BytesText reads such a value as empty text
  // when the comparison stops at the leading zero, so they tie whatever their last byte is. Larger
  // numbers can have 14 digits and are cut to the 12 that make 6 bytes.
  if (name == "by") return Quoted(Hex2(s % 5 == 0 ? (s & 0xff) : s, 12).substr(0, 12));
  // 23 numbers and the case of a single letter give many duplicates, within and across case.
  if (name == "c") return Quoted(MixedCase("c" + std::to_string(s % 23), s >> 7));
  if (name == "name") {
    // 20-character prefixes that tie, and values of exactly 20 characters.
    const std::string prefix =
        Pick({"Shared prefix text A", "shared PREFIX text a", "Another prefix here!", "short", "Zeta"}, s);
    // One value in four stays at the bare prefix, which fills the 20 kept bytes exactly for three
    // of the five choices. The others get a tail that a truncated key cannot show.
    return Quoted(prefix + (s % 4 == 0 ? "" : MixedCase("-tail-" + std::to_string(s % 37), s >> 11)));
  }
  if (name == "w") {
    // A wide key keeps 10 characters.
    const std::string prefix = Pick({"Wide prefi", "WIDE PREFI", "wide", "Omega wide"}, s);
    // Three of the four prefixes have exactly 10 characters, the 20 bytes that a wide key keeps,
    // so the tails again lie beyond the stored part.
    return Quoted(prefix +
                  (s % 5 == 0 ? "" : MixedCase("x-long-wide-tail-" + std::to_string(s % 41), s >> 13)));
  }
  throw std::logic_error("no value for " + name);
}

// One JSON object on one line, in the order of Fields(). Joining these lines makes an import file,
// and line n + 1 of the first import holds record n.
std::string RecordLine(int n) {
  std::string line = "{";
  for (const Field& field : Fields()) {
    line += std::string(&field == &Fields().front() ? "" : ", ") + Quoted(field.name) + ": " +
            ValueOf(field.name, n);
  }
  return line + "}\n";
}

// ------------------------------------------------------------ key order

int Sign(int value) { return (value > 0) - (value < 0); }

// Comparing instead of subtracting avoids overflow at the limits of 64-bit values. Two operands
// with a NaN among them would give 0, so NaN has to be dealt with beforehand.
template <typename T>
int ThreeWay(T a, T b) {
  return (a > b) - (a < b);
}

template <typename T>
T Number(const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed: "12x" parses as 12 but stops early, and that is an error
  // here too.
  if (error != std::errc() || end != text.data() + text.size()) throw std::runtime_error("number " + text);
  return value;
}

int CompareIntegers(const std::string& a, const std::string& b) {
  const bool a_negative = a.starts_with('-');
  const bool b_negative = b.starts_with('-');
  // Signs decide first, so "-1" comes before "4294967295" without bringing both into one type. Two
  // negatives then fit a signed 64-bit number and two others an unsigned one, which covers both
  // ends of LARGEINT and CARDINAL.
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  if (a_negative) return ThreeWay(Number<std::int64_t>(a), Number<std::int64_t>(b));
  return ThreeWay(Number<std::uint64_t>(a), Number<std::uint64_t>(b));
}

// Stored bytes of a BYTES value up to its first zero, as text comparisons read them.
std::string BytesText(const std::string& hex) {
  const std::vector<std::uint8_t> bytes = *ParseHex(hex);
  std::string text(bytes.begin(), bytes.end());
  // Hex 410042 becomes "A". Without a zero byte, find gives npos and substr keeps everything.
  return text.substr(0, text.find('\0'));
}

int CompareText(const std::string& a, const std::string& b, bool wide, bool ignore_case) {
  const mvr::TMVRLocaleCollation& collation =
      mvr::TMVRLocaleCollation::ForLocale(mvr::TMVRLocaleCollation::kDefaultLocale);
  if (!wide) return Sign(collation.CompareNarrow(a, b, ignore_case));
  // The test's wide text is ASCII.
  return Sign(collation.CompareWide(std::u16string(a.begin(), a.end()), std::u16string(b.begin(), b.end()),
                                    ignore_case));
}

// Text as a stored key orders it: by the kept prefix, and by the whole
// values only when both fill it.
int CompareKeptText(const std::string& a, const std::string& b, const Field& field, bool ignore_case) {
  // The limit is in bytes and a wide character takes two, so narrow text keeps 20 characters and
  // wide text 10.
  const bool wide = field.order == Order::kWide;
  const std::size_t kept = wide ? kMaxIndexedBytes / 2 : kMaxIndexedBytes;
  // A field whose buffer fits the key is stored whole: code with 13 bytes and c with 9 take this
  // way.
  if (field.memory_bytes <= kMaxIndexedBytes) return CompareText(a, b, wide, ignore_case);
  const int by_prefix = CompareText(a.substr(0, kept), b.substr(0, kept), wide, ignore_case);
  // "Shared prefix text A-tail-3" and "Shared prefix text A-tail-9" tie on their first 20
  // characters and both fill them, so the whole texts decide. When either value is shorter than
  // the kept part, the prefix result stands, even if it is a tie.
  if (by_prefix != 0 || a.size() < kept || b.size() < kept) return by_prefix;
  return CompareText(a, b, wide, ignore_case);
}

int CompareValues(const JsonValue& a, const JsonValue& b, const Field& field, bool ignore_case) {
  // NULL sorts before any value and ties with another NULL. A descending column turns this round,
  // which puts its NULLs at the end.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  switch (field.order) {
    case Order::kSigned:
    case Order::kUnsigned:
      return CompareIntegers(a.text, b.text);
    case Order::kFloat: {
      // A number can also arrive as a JSON string, as it must for NaN and the infinities, which
      // JSON numbers cannot express. The flag tells the parser which form it got.
      const double x = *ParseJsonDouble(a.text, a.kind == JsonValue::Kind::kString);
      const double y = *ParseJsonDouble(b.text, b.kind == JsonValue::Kind::kString);
      // A NaN sorts above every number; -0 and 0 tie.
      if (std::isnan(x) || std::isnan(y)) return ThreeWay(std::isnan(x), std::isnan(y));
      return ThreeWay(x, y);
    }
    case Order::kFixedWidthText:
      // The digits are zero-padded and run from the largest unit to the smallest, so byte order is
      // time order: "0001-01-01" comes before "2000-02-29".
      return Sign(a.text.compare(b.text));
    case Order::kLogical:
      return static_cast<int>(a.boolean) - static_cast<int>(b.boolean);
    case Order::kBytes:
      return CompareText(BytesText(a.text), BytesText(b.text), false, false);
    case Order::kNarrow:
    case Order::kWide:
      return CompareKeptText(a.text, b.text, field, ignore_case);
  }
  return 0;
}

// The first column that differs decides. A result of 0 means equal keys, which records may have in
// a non-unique index, and says nothing about which of them comes first.
int CompareRecords(const JsonValue& a, const JsonValue& b, const Index& index) {
  for (const Column& column : index.columns) {
    const Field& field = FieldNamed(column.field);
    // Each record must contain every indexed field; a NULL is present as a null value, so Find has
    // something to return for it.
    int order = CompareValues(*a.Find(column.field), *b.Find(column.field), field, column.case_insensitive);
    if (column.descending) order = -order;
    if (order != 0) return order;
  }
  return 0;
}

// ------------------------------------------------------------ the test

class PublishEndToEndTest : public TableDatabaseTest {
 protected:
  std::filesystem::path Dir() const { return std::filesystem::path(path).parent_path(); }

  BinaryRun Mvrdb(std::vector<std::string> args, const std::string& input = {}) {
    return RunMvrdbBinary(Dir(), std::move(args), input);
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string file = (Dir() / name).string();
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // Creates table k and imports records [0, count).
  void CreateAndImport(int count) {
    // Small pages hold few keys, so 3000 records are enough for trees of several levels and for
    // merges after a delete.
    const BinaryRun created = Mvrdb({"create", path, "--plain", "--page-size", "1024", "--schema",
                                     WriteFile("schema.json", SchemaJson())});
    ASSERT_EQ(created.status, 0) << created.err;
    std::string lines;
    for (int n = 0; n < count; ++n) lines += RecordLine(n);
    const BinaryRun imported = Mvrdb({"import", path, "k", "--input", WriteFile("records.jsonl", lines)});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Besides the exit status, the reported count must match, so a skipped line cannot go
    // unnoticed.
    ASSERT_EQ(imported.out, std::to_string(count) + " records imported into k\n");
  }

  // The used page count verify reports; verify must pass without a word on stderr or a warning.
  int VerifyUsedPages() {
    const BinaryRun verified = Mvrdb({"verify", path});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.err, "");
    EXPECT_EQ(verified.out.find("warning"), std::string::npos) << verified.out;
    std::smatch used;
    // The match results point into verified.out, which therefore has to stay alive until the
    // number has been converted.
    if (!std::regex_search(verified.out, used, std::regex(R"re((\d+) used)re"))) {
      ADD_FAILURE() << verified.out;
      // -1 marks a report without a page count; the failure has been recorded by then.
      return -1;
    }
    return std::stoi(used[1]);
  }

  // The deepest index tree, from schema --json.
  int DeepestIndex() {
    const BinaryRun schema = Mvrdb({"schema", path, "k", "--json"});
    int deepest = 0;
    // The iterator keeps a pointer to the regex, so the regex must outlive the loop and cannot be
    // a temporary. With no depth in the output the result is 0.
    static const std::regex depth(R"re("depth": (\d+))re");
    for (auto it = std::sregex_iterator(schema.out.begin(), schema.out.end(), depth);
         it != std::sregex_iterator(); ++it) {
      deepest = std::max(deepest, std::stoi((*it)[1]));
    }
    return deepest;
  }

  // verify passes, and every index dumps every record once, in key order,
  // and in the reverse order with --reverse. Returns the record count.
  std::size_t CheckEveryIndex(const std::string& step) {
    SCOPED_TRACE(step);
    VerifyUsedPages();
    const BinaryRun natural = Mvrdb({"dump", path, "k"});
    EXPECT_EQ(natural.status, 0) << natural.err;
    std::vector<std::string> records = Lines(natural.out);
    // Sorted text serves as the reference set, since the natural order of the table matches no
    // particular index.
    std::sort(records.begin(), records.end());
    for (const Index& index : Indexes()) {
      SCOPED_TRACE(index.name);
      const BinaryRun forward = Mvrdb({"dump", path, "k", "--index", index.name});
      const BinaryRun backward = Mvrdb({"dump", path, "k", "--index", index.name, "--reverse"});
      EXPECT_EQ(forward.status, 0) << forward.err;
      EXPECT_EQ(backward.status, 0) << backward.err;
      std::vector<std::string> lines = Lines(forward.out);
      std::vector<std::string> reversed = Lines(backward.out);
      // After this the two dumps must be equal line by line, so records with equal keys have to
      // come in mirrored order too.
      std::reverse(reversed.begin(), reversed.end());
      EXPECT_TRUE(reversed == lines) << "--reverse is not the reverse";
      std::vector<JsonValue> values;
      for (const std::string& line : lines) values.push_back(ParseJson(line));
      int misordered = 0;
      for (std::size_t i = 1; i < values.size(); ++i) {
        // Only a strictly greater neighbour is an error, because ties are allowed. The counter
        // limits the output to three examples per index, as one broken tree could otherwise print
        // thousands of lines.
        if (CompareRecords(values[i - 1], values[i], index) > 0 && ++misordered <= 3) {
          ADD_FAILURE() << "out of order:\n" << lines[i - 1] << "\n" << lines[i];
        }
      }
      // Has to follow the order check, which needs the lines as dumped. Comparing the sorted lists
      // with their duplicates exposes both a lost record and one that is listed twice.
      std::sort(lines.begin(), lines.end());
      EXPECT_TRUE(lines == records) << "the index does not hold each record once";
    }
    return records.size();
  }
};

TEST_F(PublishEndToEndTest, EveryIndexStaysExactThroughImportDeleteAndUpdate) {
  constexpr int kRecords = 3000;
  CreateAndImport(kRecords);
  ASSERT_EQ(CheckEveryIndex("import"), static_cast<std::size_t>(kRecords));
  // Kept, together with the depth, as the measure for the pages freed by the delete below.
  const int used_after_import = VerifyUsedPages();
  const int depth_after_import = DeepestIndex();
  EXPECT_GE(depth_after_import, 3) << "the trees should have several levels";

  // Removes 2600 neighbouring ids and leaves 0 to 199 and 2800 to 2999, hence the 400 expected
  // next.
  const BinaryRun deleted = Mvrdb({"delete", path, "k", "--where", "id >= 200 AND id < 2800"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(CheckEveryIndex("delete"), 400u);
  // The emptied pages were merged away and freed.
  EXPECT_LT(VerifyUsedPages(), used_after_import / 2);
  EXPECT_LT(DeepestIndex(), depth_after_import);

  // Updates that move keys in every kind of index, to duplicates, to NULL
  // and across truncated ties; then a delete of what the updates touched.
  struct Update {
    std::vector<std::string> sets;
    std::string where;
  };
  // The order matters: the second entry still reaches id 2999 through its range, and the last one
  // then moves that record to the front of the primary key as -1. The code 'New' goes to a single
  // record because code is unique.
  const std::vector<Update> updates = {
      {{"name='shared PREFIX text a-TAIL-0'", "w='WIDE PREFIx-LONG'", "f=-0", "sg=0", "i64=NULL", "b=FALSE"},
       "id < 100"},
      {{"i8=-128", "u16=65535", "d='9999-12-31'", "t='00:00:00.000'", "dt=NULL", "c='C1'"},
       "id >= 2900 OR i8 IS NULL"},
      {{"i32=0", "u32=4294967295", "g='{00000000-0000-0000-0000-000000000000}'", "code='New'"}, "id = 150"},
      {{"id=-1", "i16=NULL"}, "id = 2999"},
  };
  for (const Update& update : updates) {
    std::vector<std::string> args = {"update", path, "k"};
    for (const std::string& set : update.sets) {
      args.push_back("--set");
      args.push_back(set);
    }
    args.push_back("--where");
    args.push_back(update.where);
    const BinaryRun run = Mvrdb(args);
    ASSERT_EQ(run.status, 0) << update.where << ": " << run.err;
  }
  // Updates move keys but neither add nor lose records, so the count is still 400.
  EXPECT_EQ(CheckEveryIndex("update"), 400u);
  const BinaryRun trimmed = Mvrdb({"delete", path, "k", "--where", "id < 150 OR b = FALSE"});
  ASSERT_EQ(trimmed.status, 0) << trimmed.err;
  // How many records remain depends on the generated values of b, so this step checks the indexes
  // without expecting a count.
  CheckEveryIndex("delete after update");

  // An index dropped and built again from the edited table.
  ASSERT_EQ(Mvrdb({"index", "drop", path, "k", "ByWNoCase"}).status, 0);
  const BinaryRun rebuilt =
      Mvrdb({"index", "add", path, "k", "ByWNoCase", "--fields", "w;u8 DESC", "--case-insensitive", "w"});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  CheckEveryIndex("index built again");
}

// Duplicate keys are refused by import (naming the line), update and
// index add --unique with their codes, and the file keeps every byte.
TEST_F(PublishEndToEndTest, DuplicateKeysAreRefusedAndLeaveTheFileAsItWas) {
  constexpr int kRecords = 300;
  CreateAndImport(kRecords);
  // This is JSON text with its quotes, "K39595" for record 5.
  const std::string code_of_5 = ValueOf("code", 5);
  // Record 300 is the first one not imported, so it conflicts with nothing. It stands in front of
  // a failing line in two cases and is imported by itself at the end.
  const std::string fresh = RecordLine(kRecords);
  std::string same_id_twice = RecordLine(kRecords + 1);
  // Only the id of the second record is replaced. Its code stays its own, so the repeated id is
  // the one conflict.
  same_id_twice += std::regex_replace(RecordLine(kRecords + 2), std::regex(R"re("id": \d+)re"),
                                      "\"id\": " + std::to_string(kRecords + 1));
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string input;  // import lines
    int code;
    std::string message;
  };
  // Code 30319 belongs to the primary key and 30320 to the other unique keys. Record 7 repeats
  // both its id and its code, and the primary key is the one reported. The last two cases must
  // contain duplicates whatever the generator yields: with NULL, i8 has 8 possible values and b
  // with u8 has 3 * 6 = 18, against 300 records.
  const std::vector<Case> cases = {
      {"import of a taken id",
       {"import", path, "k"},
       fresh + RecordLine(7),
       30319,
       "line 2: Primary Key constraint 'PkC'"},
      {"import of a taken code",
       {"import", path, "k"},
       fresh + RecordLine(kRecords + 1) +
           std::regex_replace(RecordLine(kRecords + 2), std::regex(R"re("code": "[^"]*")re"),
                              "\"code\": " + code_of_5),
       30320,
       "line 3: Constraint unique 'UqCode'"},
      {"import of one id twice", {"import", path, "k"}, same_id_twice, 30319, "line 2: Primary Key"},
      {"update to a taken id",
       {"update", path, "k", "--set", "id=7", "--where", "id = 5"},
       "",
       30319,
       "'PkC'"},
      {"update to a taken code",
       {"update", path, "k", "--set", "code=" + std::regex_replace(code_of_5, std::regex("\""), "'"),
        "--where", "id = 9"},
       "",
       30320,
       "'UqCode'"},
      {"update of two records to one code",
       {"update", path, "k", "--set", "code='Same'", "--where", "id > 10 AND id < 13"},
       "",
       30320,
       "'UqCode'"},
      {"unique index on duplicates",
       {"index", "add", path, "k", "ByI8U", "--fields", "i8", "--unique"},
       "",
       30320,
       "'ByI8U'"},
      {"unique index on two columns",
       {"index", "add", path, "k", "ByBU8", "--fields", "b;u8 DESC", "--unique"},
       "",
       30320,
       "'ByBU8'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, so a change is blamed on the command that made it.
    const std::string before = ReadAll(path);
    std::vector<std::string> args = c.args;
    if (!c.input.empty()) {
      args.push_back("--input");
      args.push_back(WriteFile("dup.jsonl", c.input));
    }
    const BinaryRun run = Mvrdb(args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(NativeCodeIn(run.err), c.code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // In the import cases good lines precede the bad one, so unchanged bytes mean that those lines
    // were not kept either. EXPECT_TRUE avoids printing two whole databases on failure.
    EXPECT_TRUE(ReadAll(path) == before) << "the file changed";
  }
  // The same edits without the duplicate go through.
  const BinaryRun added = Mvrdb({"index", "add", path, "k", "ByCodeI8", "--fields", "code;i8", "--unique"});
  EXPECT_EQ(added.status, 0) << added.err;
  // Goes through only if the refused imports did not leave record 300 behind, since its id and
  // code would then be taken.
  const BinaryRun imported = Mvrdb({"import", path, "k", "--input", WriteFile("one.jsonl", fresh)});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_GT(VerifyUsedPages(), 0);
}

}  // namespace
}  // namespace mvrdb::testing
