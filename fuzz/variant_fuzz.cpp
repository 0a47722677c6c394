// Fuzz of the variant's stored format and the value conversions.
//
// Input: the stored form of one variant, read as it would be from a metadata
// stream. Whatever the bytes, reading either succeeds or raises EMVRException;
// a value that was read writes back to exactly the bytes it came from, and
// every typed getter either answers or raises EMVRException. The first byte
// also picks a target type for a raw conversion of the rest, and the first
// eight bytes, as a double, must survive the extended-real round trip.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/common/mvr_exception.h"
#include "engine/compression/memory_stream.h"
#include "engine/types/extended_float.h"
#include "engine/types/value_conversion.h"
#include "engine/types/variant.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename F>
void Tolerate(F&& action) {
  try {
    action();
  } catch (const mvr::EMVRException&) {
  }
}

void ExerciseGetters(const mvr::TMVRVariant& v) {
  Tolerate([&] { (void)v.AsString(); });
  Tolerate([&] { (void)v.AsWideString(); });
  Tolerate([&] { (void)v.AsShortInt(); });
  Tolerate([&] { (void)v.AsSmallInt(); });
  Tolerate([&] { (void)v.AsInteger(); });
  Tolerate([&] { (void)v.AsLargeInt(); });
  Tolerate([&] { (void)v.AsByte(); });
  Tolerate([&] { (void)v.AsWord(); });
  Tolerate([&] { (void)v.AsCardinal(); });
  Tolerate([&] { (void)v.AsSingle(); });
  Tolerate([&] { (void)v.AsFloat(); });
  Tolerate([&] { (void)v.AsExtended(); });
  Tolerate([&] { (void)v.AsCurrency(); });
  Tolerate([&] { (void)v.AsLogical(); });
  Tolerate([&] { (void)v.AsDateTimeValue(); });
  Tolerate([&] { (void)v.AsDateValue(); });
  Tolerate([&] { (void)v.AsTimeValue(); });
  Tolerate([&] { (void)v.AsBlob(); });
  (void)v.DataLength();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  mvr::TMVRMemoryStream stream;
  if (size > 0) stream.Write(data, static_cast<std::int32_t>(size));
  stream.SetPosition(0);

  mvr::TMVRVariant variant;
  bool read = false;
  Tolerate([&] {
    variant.ReadFromStream(stream);
    read = true;
  });
  if (read) {
    ExerciseGetters(variant);
    if (!variant.IsNull()) {
      mvr::TMVRMemoryStream written;
      variant.WriteToStream(written);
      Check(written.Size() <= static_cast<std::int64_t>(size));
      Check(std::memcmp(written.Memory(), data, static_cast<std::size_t>(written.Size())) == 0);
    }
  }

  if (size >= 1) {
    const auto from = static_cast<mvr::TMVRBaseDataType>(data[0] % 26);
    const auto to = static_cast<mvr::TMVRBaseDataType>((data[0] / 26) % 26);
    mvr::EngineBuffer out;
    Tolerate([&] { mvr::ConvertValue(from, std::span<const std::uint8_t>(data + 1, size - 1), to, out); });
  }

  if (size >= 8) {
    std::uint64_t bits;
    std::memcpy(&bits, data, 8);
    const double value = std::bit_cast<double>(bits);
    if (!std::isnan(value)) {
      Check(std::bit_cast<std::uint64_t>(mvr::ExtendedToDouble(mvr::DoubleToExtended(value))) == bits);
    }
  }
  if (size >= 10) {
    mvr::TExtendedBytes raw;
    std::memcpy(raw.data(), data, raw.size());
    (void)mvr::ExtendedToDouble(raw);
  }
  return 0;
}
