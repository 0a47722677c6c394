/*
 * Keys Twofish and transforms single 16-byte blocks. The byte permutations q0 and q1 are expanded
 * from nibble tables at compile time. ScheduleKey turns the zero-padded key into 40 subkeys and
 * four tables that merge the key-dependent S-boxes with the MDS matrix. EncryptBlock and
 * DecryptBlock read that schedule through G and change nothing but the caller's block, so a key
 * has to be scheduled before either is called.
 */
#include "engine/crypto/cipher_twofish.h"

#include <array>
#include <bit>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/crypto/secure_wipe.h"

namespace mvr::crypto {
namespace {

// The 4-bit tables from which the byte permutations q0 and q1 are built.
constexpr std::uint8_t kQNibbles[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

// The mask drops the bits that the left shift pushes above the nibble: 0x1 becomes 0x8.
constexpr std::uint8_t Ror4(std::uint8_t x) { return static_cast<std::uint8_t>(((x >> 1) | (x << 3)) & 0xF); }

// Two rounds of nibble mixing, each followed by a table lookup. For which = 0 and x = 0, the first
// lookups give 0x8 and 0xE, mixing makes them 0x6 and 0xF, and the last lookups give 0x9 (low) and
// 0xA (high), so q0(0) is 0xA9.
constexpr std::uint8_t QPermute(int which, std::uint8_t x) {
  const auto& t = kQNibbles[which];
  std::uint8_t a = x >> 4, b = x & 0xF;
  std::uint8_t a1 = a ^ b, b1 = static_cast<std::uint8_t>(a ^ Ror4(b) ^ ((8 * a) & 0xF));
  std::uint8_t a2 = t[0][a1], b2 = t[1][b1];
  std::uint8_t a3 = a2 ^ b2, b3 = static_cast<std::uint8_t>(a2 ^ Ror4(b2) ^ ((8 * a2) & 0xF));
  return static_cast<std::uint8_t>((t[3][b3] << 4) | t[2][a3]);
}

constexpr auto BuildQ(int which) {
  std::array<std::uint8_t, 256> q{};
  for (int x = 0; x < 256; ++x)
    q[static_cast<std::size_t>(x)] = QPermute(which, static_cast<std::uint8_t>(x));
  return q;
}

constexpr std::array<std::uint8_t, 256> kQ0 = BuildQ(0);
constexpr std::array<std::uint8_t, 256> kQ1 = BuildQ(1);

// Multiplication in GF(2^8) modulo `poly` (0x169 for MDS, 0x14D for RS).
constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b, unsigned poly) {
  unsigned product = 0, shifted = a;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= shifted;
    shifted <<= 1;
    // Reducing after each doubling keeps `shifted` within a byte, since poly includes bit 8. For
    // 0x80 times 2 modulo 0x169, 0x100 ^ 0x169 gives 0x69.
    if (shifted & 0x100) shifted ^= poly;
  }
  return static_cast<std::uint8_t>(product);
}

constexpr std::uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr std::uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column `column` of the MDS matrix times byte y, as a little-endian word.
constexpr std::uint32_t MdsColumn(int column, std::uint8_t y) {
  std::uint32_t z = 0;
  for (int row = 0; row < 4; ++row) z |= std::uint32_t{GfMul(kMds[row][column], y, 0x169)} << (8 * row);
  return z;
}

inline std::uint8_t ByteOf(std::uint32_t word, int index) {
  return static_cast<std::uint8_t>(word >> (8 * index));
}

// The S-box chain of h for byte position `position`, keyed by the k words of `list`.
std::uint8_t SBoxByte(int position, std::uint8_t y, const std::uint32_t* list, int k) {
  // Which permutation each stage applies at each byte position, from the key-word stage 3 down to 0,
  // followed by the final permutation ahead of the MDS matrix.
  static constexpr int kStage[5][4] = {{1, 0, 0, 1}, {1, 1, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 1, 0}};
  auto q = [](int which, std::uint8_t x) { return which == 0 ? kQ0[x] : kQ1[x]; };
  // Shorter keys enter the chain later: k = 4 runs all stages, k = 3 skips the first and k = 2
  // starts at list[1], so unused list words are never read.
  if (k == 4) y = q(kStage[0][position], y) ^ ByteOf(list[3], position);
  if (k >= 3) y = q(kStage[1][position], y) ^ ByteOf(list[2], position);
  y = q(kStage[2][position], y) ^ ByteOf(list[1], position);
  y = q(kStage[3][position], y) ^ ByteOf(list[0], position);
  return q(kStage[4][position], y);
}

std::uint32_t H(std::uint32_t x, const std::uint32_t* list, int k) {
  std::uint32_t z = 0;
  for (int position = 0; position < 4; ++position) {
    // Addition in GF(2^8) is XOR, so combining the four columns completes the matrix product.
    z ^= MdsColumn(position, SBoxByte(position, ByteOf(x, position), list, k));
  }
  return z;
}

// The RS code of key bytes 8i..8i+7.
std::uint32_t RsWord(const std::uint8_t* eight_bytes) {
  std::uint32_t word = 0;
  for (int row = 0; row < 4; ++row) {
    std::uint8_t s = 0;
    // Each row is a dot product over the eight key bytes. Bytes 01 00 00 00 00 00 00 00 select
    // column 0 and give the word 0xA402A401.
    for (int column = 0; column < 8; ++column) s ^= GfMul(kRs[row][column], eight_bytes[column], 0x14D);
    word |= std::uint32_t{s} << (8 * row);
  }
  return word;
}

}  // namespace

// The wipe has to happen here: once the base destructor runs, a virtual call no longer reaches
// this class's WipeSchedule.
TCipher_Twofish::~TCipher_Twofish() { WipeSchedule(); }

void TCipher_Twofish::WipeSchedule() noexcept { SecureWipe(&schedule_, sizeof schedule_); }

void TCipher_Twofish::ScheduleKey(const std::uint8_t* key, int length) {
  std::uint8_t padded[32] = {};
  // The length must not exceed 32, the size of `padded`. With length 0 the key pointer is not
  // touched and the key is all zeros.
  if (length > 0) std::memcpy(padded, key, static_cast<std::size_t>(length));
  const int k = length <= 16 ? 2 : length <= 24 ? 3 : 4;  // 64-bit key words
  std::uint32_t even[4] = {}, odd[4] = {}, sbox_key[4] = {};
  for (int i = 0; i < k; ++i) {
    even[i] = LoadLE<std::uint32_t>(padded + 8 * i);
    odd[i] = LoadLE<std::uint32_t>(padded + 8 * i + 4);
    // The S-box key words are used in reverse order.
    sbox_key[k - 1 - i] = RsWord(padded + 8 * i);
  }
  // Multiplying by this constant copies a small number into all four bytes: 6 becomes 0x06060606.
  // The largest factor is 39, so no byte carries into the next.
  constexpr std::uint32_t kRho = 0x01010101;
  for (std::uint32_t i = 0; i < 20; ++i) {
    const std::uint32_t a = H(2 * i * kRho, even, k);
    const std::uint32_t b = std::rotl(H((2 * i + 1) * kRho, odd, k), 8);
    // The two rules differ only in the odd-numbered subkeys. For b = 0x80000001 the stored rule
    // adds 0x40000000 and the published one 0x00000002; data encrypted under one rule cannot be
    // decrypted under the other.
    const std::uint32_t second = rule_ == TwofishSubkeyRule::kStored ? b >> 1 : b << 1;
    schedule_.subkeys[2 * i] = a + b;
    schedule_.subkeys[2 * i + 1] = std::rotl(a + second, 9);
  }
  // Tabulates H under the S-box key for every byte value, so that G(x) equals H(x, sbox_key, k) at
  // the cost of four lookups.
  for (int position = 0; position < 4; ++position) {
    for (int y = 0; y < 256; ++y) {
      schedule_.sbox[position][y] =
          MdsColumn(position, SBoxByte(position, static_cast<std::uint8_t>(y), sbox_key, k));
    }
  }
  // These locals hold the key or words derived from it and would otherwise stay behind on the
  // stack.
  SecureWipe(padded, sizeof padded);
  SecureWipe(even, sizeof even);
  SecureWipe(odd, sizeof odd);
  SecureWipe(sbox_key, sizeof sbox_key);
}

void TCipher_Twofish::EncryptBlock(std::uint8_t* block) const {
  const std::uint32_t* key = schedule_.subkeys;
  // Subkeys 0-3 whiten the input, 4-7 the output, and 8-39 serve the 16 rounds in pairs.
  std::uint32_t r0 = LoadLE<std::uint32_t>(block) ^ key[0];
  std::uint32_t r1 = LoadLE<std::uint32_t>(block + 4) ^ key[1];
  std::uint32_t r2 = LoadLE<std::uint32_t>(block + 8) ^ key[2];
  std::uint32_t r3 = LoadLE<std::uint32_t>(block + 12) ^ key[3];
  for (int round = 0; round < 16; ++round) {
    const std::uint32_t t0 = G(r0);
    const std::uint32_t t1 = G(std::rotl(r1, 8));
    // The sums wrap modulo 2^32. One word rotates after the XOR and the other before it, an order
    // that DecryptBlock mirrors.
    const std::uint32_t new2 = std::rotr(r2 ^ (t0 + t1 + key[2 * round + 8]), 1);
    const std::uint32_t new3 = std::rotl(r3, 1) ^ (t0 + 2 * t1 + key[2 * round + 9]);
    r2 = r0;
    r3 = r1;
    r0 = new2;
    r1 = new3;
  }
  // The halves are also exchanged after the last round, so storing r2 and r3 first undoes that
  // final exchange.
  StoreLE(block, r2 ^ key[4]);
  StoreLE(block + 4, r3 ^ key[5]);
  StoreLE(block + 8, r0 ^ key[6]);
  StoreLE(block + 12, r1 ^ key[7]);
}

void TCipher_Twofish::DecryptBlock(std::uint8_t* block) const {
  const std::uint32_t* key = schedule_.subkeys;
  // Loads the words crosswise to match the order in which EncryptBlock stored them, restoring its
  // registers as they stood after round 15.
  std::uint32_t r0 = LoadLE<std::uint32_t>(block + 8) ^ key[6];
  std::uint32_t r1 = LoadLE<std::uint32_t>(block + 12) ^ key[7];
  std::uint32_t r2 = LoadLE<std::uint32_t>(block) ^ key[4];
  std::uint32_t r3 = LoadLE<std::uint32_t>(block + 4) ^ key[5];
  for (int round = 15; round >= 0; --round) {
    const std::uint32_t t0 = G(r2);
    const std::uint32_t t1 = G(std::rotl(r3, 8));
    // r2 and r3 hold the words that fed this round's G calls during encryption, so the same sums
    // come out and XOR cancels them; the rotations are reversed around it.
    const std::uint32_t old2 = std::rotl(r0, 1) ^ (t0 + t1 + key[2 * round + 8]);
    const std::uint32_t old3 = std::rotr(r1 ^ (t0 + 2 * t1 + key[2 * round + 9]), 1);
    r0 = r2;
    r1 = r3;
    r2 = old2;
    r3 = old3;
  }
  StoreLE(block, r0 ^ key[0]);
  StoreLE(block + 4, r1 ^ key[1]);
  StoreLE(block + 8, r2 ^ key[2]);
  StoreLE(block + 12, r3 ^ key[3]);
}

void TCipher_Twofish::DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks,
                                       std::uint8_t* destination, std::size_t count) const {
  // The qualified name binds directly to this class's DecryptBlock, avoiding a virtual call per
  // block.
  DecryptEachXor([this](std::uint8_t* block) { TCipher_Twofish::DecryptBlock(block); }, source, masks,
                 destination, count);
}

}  // namespace mvr::crypto
