// The filter language: a field compared with a literal, joined by AND, OR,
// NOT and parentheses.
//
//   expression := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' expression ')' | test
//   test       := field ( op literal | IS [NOT] NULL | [NOT] LIKE 'pattern' )
//   op         := = | <> | < | <= | > | >=
//   field      := name | "quoted name"        (without regard to case)
//   literal    := number | 'text' | NULL | TRUE | FALSE
//
// Parsing binds the expression to a table's fields at once: an unknown
// field, a literal the field cannot take (field_value.h) and every syntax
// error raise EMVRFilterSyntaxError (30999) with the 1-based character
// position of the offending token. So do parentheses and NOT nested deeper
// than 256 levels and more than 4096 tests in one expression, which keeps
// the tree, and the stack its evaluation takes, bounded.
#pragma once

#include <string_view>

#include "engine/core/filter/field_value.h"
#include "engine/core/filter/filter_expression.h"
#include "engine/core/metadata/field_def.h"

namespace mvr {

class TMVRCodePage;

// `fields` and `collation` must outlive the expression. `encode` turns the
// UTF-8 of text literals and of field names into the code page of the
// table's 8-bit text, in which names are stored too; `names` is that code
// page, for comparing names without regard to case (null: ISO-8859-1, the
// default of the code page setting, as EncodeLatin1).
TMVRFilterExpression ParseFilter(std::string_view text, const TMVRFieldDefs& fields,
                                 const TMVRTextCollation& collation,
                                 const TMVRNarrowTextEncoder& encode = EncodeLatin1,
                                 const TMVRCodePage* names = nullptr);

// The table field named `name` (stored form, in `code_page`; null:
// ISO-8859-1): the one of exactly those bytes, else the first equal to it
// with each decoded character case folded; -1 when there is none.
std::int32_t FindFilterField(const TMVRFieldDefs& fields, std::string_view name,
                             const TMVRCodePage* code_page = nullptr);

}  // namespace mvr
