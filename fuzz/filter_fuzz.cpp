// The filter language over arbitrary text: parsed against the fields of a
// small fixed table (a field of each kind the language compares, and a BLOB)
// and, when it parses, evaluated against a few records, some fields NULL.
// Oracle: parsing raises nothing but EMVRFilterSyntaxError (30999) with a
// position within the text (1 up to one past its last character), or gives
// an expression whose evaluation raises nothing, agrees with Matches, and
// whose negation NOT (text) parses and evaluates to the three-valued
// negation. Deep nesting must end in 30999, never in a stack overflow.
// Seeds: fuzz/corpus/filter_fuzz/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/project_errors.h"
#include "engine/core/field_manager.h"
#include "engine/core/filter/filter_parser.h"
#include "engine/core/filter/filter_syntax_error.h"
#include "engine/core/index/text_collation.h"
#include "platform/exception.h"

namespace {

using Truth = mvr::TMVRFilterExpression::Truth;

[[noreturn]] void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "filter finding: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// name STRING(20), n INTEGER, x FLOAT, ok LOGICAL, d DATE, w WIDESTRING(10),
// "Big Value" LARGEINT, t TIME, s DATETIME, ts TIMESTAMP, e EXTENDED,
// c CURRENCY, b BLOB, m MEMO.
class Table {
 public:
  Table() {
    auto& fields = manager_.FieldDefs();
    fields.AddField("name", 2, 20);
    fields.AddField("n", 7);
    fields.AddField("x", 21);
    fields.AddField("ok", 23);
    fields.AddField("d", 25);
    fields.AddField("w", 4, 10);
    fields.AddField("Big Value", 8);
    fields.AddField("t", 26);
    fields.AddField("s", 27);
    fields.AddField("ts", 28);
    fields.AddField("e", 22);
    fields.AddField("c", 24);
    fields.AddField("b", 31);
    fields.AddField("m", 33);
    manager_.CalculateLayout();
    records_.push_back(Empty());
    records_.push_back(Row("item", 42, 2.5, 1, 738000, u"wide", -5));
    records_.push_back(Row("\xe9t\xe9%_", -7, -0.0, 0, 1, u"\u00e9", std::int64_t{1} << 62));
  }
  const mvr::TMVRFieldDefs& Fields() const { return manager_.FieldDefs(); }
  const std::vector<std::vector<std::uint8_t>>& Records() const { return records_; }

 private:
  std::vector<std::uint8_t> Empty() {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(manager_.RecordBufferSize()));
    manager_.InitRecordBuffer(record, false, nullptr);
    return record;
  }

  std::vector<std::uint8_t> Row(const char* name, std::int32_t n, double x, std::int16_t ok, std::int32_t d,
                                const std::u16string& wide, std::int64_t big) {
    auto record = Empty();
    Set(record, 0, name, std::strlen(name));
    Set(record, 1, &n, sizeof n);
    Set(record, 2, &x, sizeof x);
    Set(record, 3, &ok, sizeof ok);
    Set(record, 4, &d, sizeof d);
    Set(record, 5, wide.data(), wide.size() * sizeof(char16_t));
    Set(record, 6, &big, sizeof big);
    return record;
  }

  void Set(std::vector<std::uint8_t>& record, std::int32_t field_no, const void* value, std::size_t size) {
    const mvr::TMVRFieldDef& field = manager_.FieldDefs().Field(field_no);
    std::memset(record.data() + field.MemoryOffset, 0, static_cast<std::size_t>(field.MemoryDataSize));
    std::memcpy(record.data() + field.MemoryOffset, value, size);
    mvr::TMVRBaseFieldManager::SetNull(record, field_no, false);
  }

  mvr::TMVRBaseFieldManager manager_;
  std::vector<std::vector<std::uint8_t>> records_;
};

std::int32_t Characters(std::string_view text) { return mvr::CharacterPosition(text, text.size()) - 1; }

Truth Negated(Truth truth) {
  if (truth == Truth::kUnknown) return truth;
  return truth == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

// The truth of `text` on each record; false when it does not parse (after
// the error passed the oracle).
bool Evaluate(const Table& table, std::string_view text, std::vector<Truth>& truths,
              std::string& error_text) {
  try {
    const auto expression = mvr::ParseFilter(text, table.Fields(), mvr::TMVRCodePageCollation::Instance());
    truths.clear();
    for (const auto& record : table.Records()) {
      const Truth truth = expression.Evaluate(record);
      if (expression.Matches(record) != (truth == Truth::kTrue))
        Finding("Matches disagrees", std::string(text));
      truths.push_back(truth);
    }
    return true;
  } catch (const mvr::EMVRFilterSyntaxError& error) {
    if (error.NativeError() != mvr::project_errors::kFilterSyntax) Finding("wrong code", error.what());
    if (error.Position() < 1 || error.Position() > Characters(text) + 1) {
      Finding("position outside the text", std::string(error.what()) + "\ntext: " + std::string(text));
    }
    error_text = error.what();
    return false;
  } catch (const platform::Exception& error) {
    Finding("an error other than 30999", error.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table table;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<Truth> truths;
  std::string error;
  if (!Evaluate(table, text, truths, error)) return 0;
  std::vector<Truth> negated;
  if (!Evaluate(table, "NOT (" + text + ")", negated, error)) {
    // Two levels more may pass the nesting bound; nothing else may fail.
    if (error.find("nested deeper than") == std::string::npos) Finding("NOT (text) does not parse", error);
    return 0;
  }
  for (std::size_t i = 0; i < truths.size(); ++i) {
    if (negated[i] != Negated(truths[i])) Finding("NOT does not negate", text);
  }
  return 0;
}
