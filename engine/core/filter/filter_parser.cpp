/*
 * A recursive-descent parser with one token of lookahead: Expression, Term, Factor and Test each
 * start at current_ and leave it on the first token they do not use. Precedence comes from the
 * call depth, with OR the loosest, then AND, then NOT. Test binds fields and converts values while
 * it reads, so errors about the table carry a text position just as syntax errors do. ParseFilter
 * and ParseFilterLiteral drive the same Parser, the latter without any fields.
 */
#include "engine/core/filter/filter_parser.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "engine/core/code_page.h"
#include "engine/core/filter/filter_lexer.h"
#include "engine/core/filter/filter_literal.h"
#include "engine/core/filter/filter_syntax_error.h"
#include "engine/core/filter/like_pattern.h"

namespace mvr {
namespace {

using Token = TMVRFilterToken;
using Node = TMVRFilterNode;

// Keeps these words from serving as bare field names; a field called Like has to be written in
// double quotes.
bool IsReserved(const Token& token) {
  for (const char* word : {"AND", "OR", "NOT", "IS", "NULL", "LIKE", "TRUE", "FALSE"}) {
    if (token.IsKeyword(word)) return true;
  }
  return false;
}

// Parentheses and NOT nest by recursion, and evaluation and destruction
// recurse over the tree: both bounds keep the tree's height, and so the
// stack, small whatever the text's length.
constexpr std::int32_t kMaxNesting = 256;
// A chain such as a=1 OR b=2 OR c=3 makes the tree one level higher per join without any nesting,
// so this count is what bounds it.
constexpr std::int32_t kMaxTests = 4096;

// Tries a 64-bit integer first and falls back to a double. 42 is an integer; 42.0 and 1e3 stop the
// integer scan early and become real, and so does 9223372036854775808, one above the largest
// 64-bit value, with the precision of a double.
TMVRFilterLiteral NumberLiteral(const Token& token) {
  TMVRFilterLiteral literal;
  literal.position = token.position;
  const std::string& text = token.text;
  // from_chars accepts a leading minus but no plus.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  std::int64_t integer = 0;
  auto [stop, error] = std::from_chars(begin, end, integer);
  if (error == std::errc() && stop == end) {
    literal.kind = TMVRFilterLiteral::Kind::kInteger;
    literal.integer = integer;
    literal.real = static_cast<double>(integer);
    return literal;
  }
  // strtod sets errno on a range error but does not clear it on success, so an ERANGE left from
  // earlier would reject a good number.
  errno = 0;
  char* parsed_end = nullptr;
  const std::string copy(begin, end);
  const double real = std::strtod(copy.c_str(), &parsed_end);
  // 1e999 ends here: it is well formed for the lexer but no double can hold it.
  if (parsed_end != copy.c_str() + copy.size() || errno == ERANGE) {
    throw EMVRFilterSyntaxError(token.position, "number out of range");
  }
  literal.kind = TMVRFilterLiteral::Kind::kReal;
  literal.real = real;
  return literal;
}

class Parser {
 public:
  Parser(std::string_view text, const TMVRFieldDefs& fields, const TMVRNarrowTextEncoder& encode,
         const TMVRCodePage* names)
      : lexer_(text), fields_(fields), encode_(encode), names_(names) {
    // Loads the first token, which the grammar methods expect in current_. A text that starts with
    // a bad character therefore throws from the constructor.
    Advance();
  }

  std::unique_ptr<Node> Whole() {
    auto root = Expression();
    // Expression stops at the first token it cannot use, so leftovers such as the second name in a
    // = 1 b, or a stray closing parenthesis, are caught here.
    if (current_.kind != Token::Kind::kEnd) Fail("expected AND, OR or the end");
    return root;
  }

  TMVRFilterLiteral WholeLiteral() {
    TMVRFilterLiteral literal = Literal();
    if (current_.kind != Token::Kind::kEnd) Fail("expected the end of the value");
    return literal;
  }

 private:
  void Advance() { current_ = lexer_.Next(); }
  // Reports the position of current_, so it has to be called before Advance moves past the
  // offending token.
  [[noreturn]] void Fail(std::string_view what) const {
    throw EMVRFilterSyntaxError(current_.position, current_.kind == Token::Kind::kEnd
                                                       ? std::string(what) + ", found the end"
                                                       : std::string(what));
  }

  std::unique_ptr<Node> Join(Node::Kind kind, std::unique_ptr<Node> left, std::unique_ptr<Node> right) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
  }

  // Joins to the left: a OR b OR c becomes (a OR b) OR c. The loop takes no stack per operator,
  // only Factor's nesting does.
  std::unique_ptr<Node> Expression() {
    auto left = Term();
    while (current_.IsKeyword("OR")) {
      Advance();
      left = Join(Node::Kind::kOr, std::move(left), Term());
    }
    return left;
  }

  // Sits below Expression, so a OR b AND c is read as a OR (b AND c).
  std::unique_ptr<Node> Term() {
    auto left = Factor();
    while (current_.IsKeyword("AND")) {
      Advance();
      left = Join(Node::Kind::kAnd, std::move(left), Factor());
    }
    return left;
  }

  // NOT takes just the next factor: NOT a = 1 AND b = 2 means (NOT a = 1) AND b = 2.
  std::unique_ptr<Node> Factor() {
    if (current_.IsKeyword("NOT")) {
      // Created before Advance so that a nesting error points at this NOT; it lives until the
      // operand is parsed, so NOT NOT counts as two levels.
      const Nested nested(*this);
      Advance();
      return Join(Node::Kind::kNot, Factor(), nullptr);
    }
    if (current_.kind == Token::Kind::kOpen) {
      const Nested nested(*this);
      Advance();
      auto inner = Expression();
      if (current_.kind != Token::Kind::kClose) Fail("expected ')'");
      Advance();
      return inner;
    }
    return Test();
  }

  // One level of NOT or parentheses for as long as it lives.
  class Nested {
   public:
    explicit Nested(Parser& parser) : parser_(parser) {
      // Level 256 is accepted and 257 throws. The destructor does not run after a throw here, but
      // the exception ends the whole parse, so the count is not used again.
      if (++parser_.nesting_ > kMaxNesting) {
        parser_.Fail("nested deeper than " + std::to_string(kMaxNesting) + " levels");
      }
    }
    ~Nested() { --parser_.nesting_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    Parser& parser_;
  };

  // Returns the field's index in the table's definitions and steps past the name. The lookup
  // failure is raised before Advance, so it points at the name itself.
  std::int32_t Field() {
    const bool bare = current_.kind == Token::Kind::kName && !IsReserved(current_);
    if (!bare && current_.kind != Token::Kind::kQuotedName) Fail("expected a field name");
    // Names are stored in the code page of the table's text, as literals.
    std::int32_t field_no = -1;
    try {
      field_no = FindFilterField(fields_, encode_(current_.text, current_.position), names_);
    } catch (const EMVRFilterSyntaxError&) {
      // A name the code page cannot hold names no field of the table.
    }
    if (field_no < 0) Fail("no field '" + current_.text + "' in the table");
    Advance();
    return field_no;
  }

  std::unique_ptr<Node> Test() {
    // Counted before the test is read, so the 4097th is refused at its field name.
    if (++tests_ > kMaxTests) Fail("more than " + std::to_string(kMaxTests) + " tests");
    auto node = std::make_unique<Node>();
    node->field_no = Field();
    const TMVRFieldDef& field = fields_.Field(node->field_no);
    if (current_.IsKeyword("IS")) {
      Advance();
      node->kind = Node::Kind::kIsNull;
      if (current_.IsKeyword("NOT")) {
        node->negated = true;
        Advance();
      }
      if (!current_.IsKeyword("NULL")) Fail("expected NULL");
      Advance();
      return node;
    }
    // After a field name NOT can only begin NOT LIKE; a NOT in front of a test was already taken
    // by Factor.
    if (current_.IsKeyword("NOT") || current_.IsKeyword("LIKE")) {
      if (!IsTextField(field)) Fail("LIKE needs a text field, '" + field.Name() + "' is not one");
      node->kind = Node::Kind::kLike;
      node->negated = current_.IsKeyword("NOT");
      if (node->negated) {
        Advance();
        if (!current_.IsKeyword("LIKE")) Fail("expected LIKE");
      }
      Advance();
      // Literal would also take a number or NULL, so the token kind is checked first.
      if (current_.kind != Token::Kind::kText) Fail("expected a 'pattern'");
      node->value = ToFieldValue(field, Literal(), encode_);
      return node;
    }
    if (current_.kind != Token::Kind::kOperator) Fail("expected a comparison, IS or LIKE");
    node->kind = Node::Kind::kCompare;
    node->op = Operator(current_.text);
    Advance();
    const TMVRFilterLiteral literal = Literal();
    // NULL is accepted for every field, though such a comparison is never true; IS NULL is the
    // test that finds empty fields. Literal has already advanced, so the error uses the literal's
    // own position instead of Fail.
    if (literal.kind != TMVRFilterLiteral::Kind::kNull && !IsComparableField(field)) {
      throw EMVRFilterSyntaxError(literal.position,
                                  "field '" + field.Name() + "' is compared with nothing but NULL");
    }
    node->value = ToFieldValue(field, literal, encode_);
    return node;
  }

  // The lexer produces six operator texts, so what is left at the end is >=.
  static TMVRFilterOperator Operator(const std::string& text) {
    if (text == "=") return TMVRFilterOperator::kEqual;
    if (text == "<>") return TMVRFilterOperator::kNotEqual;
    if (text == "<") return TMVRFilterOperator::kLess;
    if (text == "<=") return TMVRFilterOperator::kLessOrEqual;
    if (text == ">") return TMVRFilterOperator::kGreater;
    return TMVRFilterOperator::kGreaterOrEqual;
  }

  // Quoted text is tested by kind before the keywords, so 'NULL' is a four-letter text and the
  // bare word NULL is the null value.
  TMVRFilterLiteral Literal() {
    TMVRFilterLiteral literal;
    literal.position = current_.position;
    if (current_.kind == Token::Kind::kNumber) {
      literal = NumberLiteral(current_);
    } else if (current_.kind == Token::Kind::kText) {
      literal.kind = TMVRFilterLiteral::Kind::kText;
      literal.text = current_.text;
    } else if (current_.IsKeyword("NULL")) {
      literal.kind = TMVRFilterLiteral::Kind::kNull;
    } else if (current_.IsKeyword("TRUE") || current_.IsKeyword("FALSE")) {
      literal.kind = TMVRFilterLiteral::Kind::kBoolean;
      literal.boolean = current_.IsKeyword("TRUE");
    } else {
      Fail("expected a number, 'text', NULL, TRUE or FALSE");
    }
    Advance();
    return literal;
  }

  TMVRFilterLexer lexer_;
  const TMVRFieldDefs& fields_;
  const TMVRNarrowTextEncoder& encode_;
  const TMVRCodePage* names_;
  Token current_;
  std::int32_t nesting_ = 0;
  // Grows over the whole expression, unlike nesting_, which falls again as levels close.
  std::int32_t tests_ = 0;
};

}  // namespace

// Runs two passes so that an exact name wins wherever it stands: with fields Name and NAME,
// looking for NAME gives the second, while name gives the first.
std::int32_t FindFilterField(const TMVRFieldDefs& fields, std::string_view name,
                             const TMVRCodePage* code_page) {
  const TMVRCodePage& names =
      code_page != nullptr ? *code_page : TMVRCodePage::ForName(TMVRCodePage::kDefaultName);
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    if (fields.Field(i).Name() == name) return i;
  }
  // Folded per decoded character: folding the bytes would take a lead byte
  // of a double-byte code page for a Latin-1 capital.
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    if (names.SameTextIgnoringCase(fields.Field(i).Name(), name)) return i;
  }
  return -1;
}

TMVRFilterExpression ParseFilter(std::string_view text, const TMVRFieldDefs& fields,
                                 const TMVRTextCollation& collation, const TMVRNarrowTextEncoder& encode,
                                 const TMVRCodePage* names) {
  Parser parser(text, fields, encode, names);
  return TMVRFilterExpression(parser.Whole(), fields, collation);
}

TMVRFilterLiteral ParseFilterLiteral(std::string_view text) {
  // Parser keeps references to both, so they must be objects that outlive it and not temporaries.
  // Neither is used for a lone literal, as WholeLiteral looks up no field and converts no text.
  static const TMVRFieldDefs kNoFields;
  static const TMVRNarrowTextEncoder kVerbatim = [](std::string_view t, std::int32_t) {
    return std::string(t);
  };
  Parser parser(text, kNoFields, kVerbatim, nullptr);
  return parser.WholeLiteral();
}

}  // namespace mvr
