#include "tools/mvrdb/text_encoder.h"

#include <iconv.h>

#include <memory>

#include "engine/core/filter/filter_syntax_error.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

// One conversion descriptor shared by the copies of the encoder.
class Converter {
 public:
  explicit Converter(const std::string& encoding) : cd_(iconv_open(encoding.c_str(), "UTF-8")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw UsageError("unknown encoding: " + encoding);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Convert(std::string_view utf8, std::int32_t position) {
    std::string out(utf8.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &in, &in_left, &to, &to_left) == static_cast<std::size_t>(-1) ||
        iconv(cd_, nullptr, nullptr, &to, &to_left) == static_cast<std::size_t>(-1)) {
      throw mvr::EMVRFilterSyntaxError(position, "text has a character the encoding cannot hold");
    }
    out.resize(out.size() - to_left);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

mvr::TMVRNarrowTextEncoder MakeTextEncoder(const std::string& encoding) {
  if (encoding == "ISO-8859-1") return mvr::EncodeLatin1;
  auto converter = std::make_shared<Converter>(encoding);
  return [converter](std::string_view utf8, std::int32_t position) {
    return converter->Convert(utf8, position);
  };
}

}  // namespace mvrdb
