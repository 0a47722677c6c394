// Writes short PCM WAV tones (16-bit mono) for the demo's and the tests' sound folders.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace swfwriter {

// A sine tone of `frequency` Hz lasting `seconds` at 22050 Hz; false when the file cannot be written.
inline bool WriteToneWav(const std::string& path, double frequency, double seconds) {
  constexpr std::uint32_t kRate = 22050;
  auto samples = static_cast<std::uint32_t>(seconds * kRate);
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(36 + samples * 2, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) {
    double v = std::sin(2 * 3.14159265358979 * frequency * i / kRate) * 8000;
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace swfwriter
