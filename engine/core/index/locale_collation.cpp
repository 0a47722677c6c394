/*
 * Orders text by a locale's rules through ICU. Single-byte text is first converted to UTF-16 and
 * then takes the same comparison as wide text, so the collator choice is made in one place.
 * ForLocale hands out shared instances from a table guarded by a mutex; the comparisons themselves
 * take no lock.
 */
#include "engine/core/index/locale_collation.h"

#include <unicode/ucol.h>

#include <map>
#include <mutex>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

// The caller owns the collator returned. A failed step skips the ones after it, and a collator
// already opened is closed before the error is raised.
UCollator* OpenCollator(const std::string& locale, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale.c_str(), &status);
  if (U_SUCCESS(status)) ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  if (U_SUCCESS(status)) ucol_setAttribute(collator, UCOL_STRENGTH, strength, &status);
  if (U_FAILURE(status)) {
    if (collator != nullptr) ucol_close(collator);
    throw EMVRException(project_errors::kCollationUnavailable, "Cannot open the collation of locale '%s'",
                        {locale});
  }
  return collator;
}

int Order(UCollationResult result) { return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0); }

}  // namespace

TMVRLocaleCollation::TMVRLocaleCollation(const std::string& locale, const TMVRCodePage& code_page)
    : locale_(locale), code_page_(code_page) {
  tertiary_ = OpenCollator(locale, UCOL_TERTIARY);
  // The destructor does not run when a constructor throws, so the first collator must be closed
  // here.
  try {
    secondary_ = OpenCollator(locale, UCOL_SECONDARY);
  } catch (...) {
    ucol_close(tertiary_);
    throw;
  }
}

TMVRLocaleCollation::~TMVRLocaleCollation() {
  ucol_close(secondary_);
  ucol_close(tertiary_);
}

int TMVRLocaleCollation::CompareNarrow(std::string_view a, std::string_view b, bool ignore_case) const {
  TMVRCodePage::CollationBuffer x;
  TMVRCodePage::CollationBuffer y;
  return CompareWide(code_page_.ToCollationText(a, x), code_page_.ToCollationText(b, y), ignore_case);
}

int TMVRLocaleCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool ignore_case) const {
  // Case is a tertiary difference: at secondary strength "a" equals "A" but still differs from
  // "á".
  const UCollator* collator = ignore_case ? secondary_ : tertiary_;
  return Order(ucol_strcoll(collator, reinterpret_cast<const UChar*>(a.data()),
                            static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                            static_cast<int32_t>(b.size())));
}

const TMVRLocaleCollation& TMVRLocaleCollation::ForLocale(const std::string& locale,
                                                          const std::string& code_page) {
  static std::mutex lock;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<TMVRLocaleCollation>> made;
  const TMVRCodePage& page = TMVRCodePage::ForName(code_page);
  std::lock_guard guard(lock);
  // If construction throws, the slot stays empty and the next call tries again. Map nodes do not
  // move, so references handed out stay valid as others are added.
  auto& slot = made[{locale, code_page}];
  if (!slot) slot = std::make_unique<TMVRLocaleCollation>(locale, page);
  return *slot;
}

}  // namespace mvr
