// TMVRLocaleCollation: the text order of a locale through ICU: string sort
// with every character significant (alternate handling non-ignorable),
// tertiary strength, secondary when case is ignored. Single-byte text is
// decoded with the ISO-8859-1 code page (every byte is a character, so none
// is undecodable); wide text is UTF-16 as stored.
//
// One collation per locale, made once by ForLocale and kept for the
// process; each holds its two collators for its life. Comparing does not
// change a collation; callers hold the database lock all the same.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/core/index/text_collation.h"

struct UCollator;

namespace mvr {

class TMVRLocaleCollation final : public TMVRTextCollation {
 public:
  // A locale ICU cannot open raises "Cannot open the collation of locale
  // '%s'" (kCollationUnavailable).
  explicit TMVRLocaleCollation(const std::string& locale);
  ~TMVRLocaleCollation() override;
  TMVRLocaleCollation(const TMVRLocaleCollation&) = delete;
  TMVRLocaleCollation& operator=(const TMVRLocaleCollation&) = delete;

  int CompareNarrow(std::string_view a, std::string_view b, bool ignore_case) const override;
  int CompareWide(std::u16string_view a, std::u16string_view b, bool ignore_case) const override;
  const std::string& Locale() const { return locale_; }

  // The process's collation of `locale`, made on first use.
  static const TMVRLocaleCollation& ForLocale(const std::string& locale);

  static constexpr const char* kDefaultLocale = "en-US";

 private:
  std::string locale_;
  UCollator* tertiary_ = nullptr;
  UCollator* secondary_ = nullptr;
};

}  // namespace mvr
