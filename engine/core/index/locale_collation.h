// TMVRLocaleCollation: the text order of a locale through ICU: string sort
// with every character significant (alternate handling non-ignorable),
// tertiary strength, secondary when case is ignored. Single-byte text is
// decoded with the collation's code page first (TMVRCodePage; an
// undecodable byte sorts after every character, by its value); wide text is
// UTF-16 as stored.
//
// One collation per locale and code page, made once by ForLocale and kept
// for the process; each holds its two collators for its life. ucol_strcoll
// on an open collator is safe from several threads (it keeps no state in the
// collator), and the code page decodes without shared state, so a collation
// may be used by databases under different locks at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/core/code_page.h"
#include "engine/core/index/text_collation.h"

struct UCollator;

namespace mvr {

class TMVRLocaleCollation final : public TMVRTextCollation {
 public:
  // A locale ICU cannot open raises "Cannot open the collation of locale
  // '%s'" (kCollationUnavailable).
  TMVRLocaleCollation(const std::string& locale, const TMVRCodePage& code_page);
  ~TMVRLocaleCollation() override;
  TMVRLocaleCollation(const TMVRLocaleCollation&) = delete;
  TMVRLocaleCollation& operator=(const TMVRLocaleCollation&) = delete;

  int CompareNarrow(std::string_view a, std::string_view b, bool ignore_case) const override;
  int CompareWide(std::u16string_view a, std::u16string_view b, bool ignore_case) const override;
  const std::string& Locale() const { return locale_; }
  const TMVRCodePage& CodePage() const { return code_page_; }

  // The process's collation of `locale` over single-byte text of
  // `code_page`, made on first use; an unknown code page raises
  // kCodePageUnknown.
  static const TMVRLocaleCollation& ForLocale(const std::string& locale,
                                              const std::string& code_page = TMVRCodePage::kDefaultName);

  static constexpr const char* kDefaultLocale = "en-US";

 private:
  std::string locale_;
  const TMVRCodePage& code_page_;
  UCollator* tertiary_ = nullptr;
  UCollator* secondary_ = nullptr;
};

}  // namespace mvr
