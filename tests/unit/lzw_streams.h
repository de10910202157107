#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

/// Streams for the tests of both code bases' LZW coders, which write and read the same bytes.
namespace lzw_streams {

/// One code of a stream, and how many bits it takes there.
struct Code {
  uint32_t value;
  int width = 9;
};

/// The header and the codes, bit by bit, with the last byte filled up with zeros.
inline std::string stream_of(int max_bits, const std::vector<Code>& codes) {
  std::string stream = {3, static_cast<char>(max_bits)};
  int used = 0;
  for (const Code& code : codes) {
    for (int bit = 0; bit < code.width; ++bit, ++used) {
      if (used % 8 == 0) stream += '\0';
      stream.back() = static_cast<char>(stream.back() | (code.value >> bit & 1) << used % 8);
    }
  }
  return stream;
}

/// `length` characters drawn from the first `alphabet` byte values, the same for the same seed.
inline std::string random_text(size_t length, unsigned alphabet, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(random() % alphabet);
  return text;
}

}  // namespace lzw_streams
