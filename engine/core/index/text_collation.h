// TMVRTextCollation: how index keys order text. Key comparisons receive one
// collation and never build one themselves, so a locale-aware collation can
// replace the code-page one without touching the key code.
//
// TMVRCodePageCollation orders single-byte text of the ISO-8859-1 code page
// by byte value and wide text (UTF-16 as stored) by code unit; ignoring case
// folds the letters of that code page (and the same code points of wide
// text) to lower case first. It has no state and may be shared by threads.
#pragma once

#include <string_view>

namespace mvr {

class TMVRTextCollation {
 public:
  virtual ~TMVRTextCollation() = default;
  // -1, 0 or 1 as `a` sorts before, with or after `b`.
  virtual int CompareNarrow(std::string_view a, std::string_view b, bool ignore_case) const = 0;
  virtual int CompareWide(std::u16string_view a, std::u16string_view b, bool ignore_case) const = 0;
};

class TMVRCodePageCollation final : public TMVRTextCollation {
 public:
  int CompareNarrow(std::string_view a, std::string_view b, bool ignore_case) const override;
  int CompareWide(std::u16string_view a, std::u16string_view b, bool ignore_case) const override;

  // The process-wide instance keys use when no other collation is given.
  static const TMVRCodePageCollation& Instance();
};

}  // namespace mvr
