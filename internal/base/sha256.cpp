/*
 * Computes SHA-256 incrementally. Update buffers input into 64-byte blocks and passes each full
 * block to Block. Finish appends the padding and bit length through Update and reads out the
 * big-endian digest, and Sum does all three steps for one string. On x86-64 processors that report
 * the SHA extensions, Block uses those instructions, and otherwise it runs the portable round
 * loop. A file-wide flag chooses the path; DetectShaNi sets it at start-up and UseHardware can
 * change it. Both paths read and write h_ with its words in the same order.
 */
#include "internal/base/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qm {

namespace {
// The 64 round constants. Each round adds one of them, and the hardware path loads them four at a
// time.
constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

#if defined(__x86_64__)
// One block with the processor's SHA extensions. The state is kept as the
// instructions want it (ABEF, CDGH) only inside this function.
__attribute__((target("sha,sse4.1"))) void BlockShaNi(std::uint32_t h[8], const std::uint8_t* p) {
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
  // h_ holds its words A to H in order. These shuffles and the blend rearrange them into the ABEF
  // and CDGH halves the round instruction takes, and the steps after the loop undo this.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  state1 = _mm_shuffle_epi32(state1, 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  const __m128i abefSave = state0, cdghSave = state1;

  __m128i w[4];
  // Each pass runs four rounds, two per sha256rnds2. w is a ring of four vectors, so w[g & 3]
  // holds schedule words 4g to 4g+3, and msg1/msg2 build later words ahead of use only in passes
  // whose results are still needed.
  for (int g = 0; g < 16; ++g) {
    if (g < 4) w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), mask);
    __m128i msg = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kK[4 * g])));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    if (g >= 3 && g <= 14) {
      __m128i t = _mm_alignr_epi8(w[g & 3], w[(g - 1) & 3], 4);
      w[(g + 1) & 3] = _mm_add_epi32(w[(g + 1) & 3], t);
      w[(g + 1) & 3] = _mm_sha256msg2_epu32(w[(g + 1) & 3], w[g & 3]);
    }
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    if (g >= 1 && g <= 12) w[(g - 1) & 3] = _mm_sha256msg1_epu32(w[(g - 1) & 3], w[g & 3]);
  }
  // The block's result is added to the state it started from.
  state0 = _mm_add_epi32(state0, abefSave);
  state1 = _mm_add_epi32(state1, cdghSave);

  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}

bool DetectShaNi() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;
}
#else
bool DetectShaNi() { return false; }
#endif

bool gUseShaNi = DetectShaNi();
}  // namespace

bool Sha256::UseHardware(bool on) {
  bool before = gUseShaNi;
  // Asking for hardware takes effect only where detection succeeds. The previous setting is
  // returned so a caller can restore it.
  gUseShaNi = on && DetectShaNi();
  return before;
}

Sha256::Sha256() : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Block(const std::uint8_t* p) {
#if defined(__x86_64__)
  if (gUseShaNi) {
    BlockShaNi(h_, p);
    return;
  }
#endif
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) | (std::uint32_t(p[4 * i + 2]) << 8) |
           std::uint32_t(p[4 * i + 3]);
  }
  // Expands the 16 message words to the 64 that the rounds consume.
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    std::uint32_t ch = (e & f) ^ (~e & g);
    std::uint32_t t1 = h + S1 + ch + kK[i] + w[i];
    std::uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    std::uint32_t t2 = S0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

void Sha256::Update(std::string_view data) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  size_t n = data.size();
  total_ += n;
  // Bytes left from an earlier call are completed to a block first. If the new data is too short
  // to do that, everything stays buffered and nothing is hashed.
  if (bufLen_ > 0) {
    size_t take = std::min(n, sizeof buf_ - bufLen_);
    std::memcpy(buf_ + bufLen_, p, take);
    bufLen_ += take;
    p += take;
    n -= take;
    if (bufLen_ < sizeof buf_) return;
    Block(buf_);
    bufLen_ = 0;
  }
  // Whole blocks are hashed straight from the caller's memory without copying.
  for (; n >= 64; p += 64, n -= 64) Block(p);
  if (n > 0) {
    std::memcpy(buf_, p, n);
    bufLen_ = n;
  }
}

Sha256::Digest Sha256::Finish() {
  // The length is taken before the padding passes through Update, which adds to total_ again.
  std::uint64_t bits = total_ * 8;
  std::uint8_t pad[72] = {0x80};
  // Padding brings the buffered length to 56 modulo 64 before the 8-byte length. With 10 bytes
  // buffered it is 46, ending one block. With 60 buffered it is 60, and 60+60+8 fills two blocks.
  // pad never needs more than 72 bytes.
  size_t padLen = (bufLen_ < 56) ? 56 - bufLen_ : 120 - bufLen_;
  for (int i = 0; i < 8; ++i) pad[padLen + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(std::string_view(reinterpret_cast<const char*>(pad), padLen + 8));
  Digest d;
  for (int i = 0; i < 8; ++i) {
    // Each state word is written big-endian.
    d[4 * i] = static_cast<std::uint8_t>(h_[i] >> 24);
    d[4 * i + 1] = static_cast<std::uint8_t>(h_[i] >> 16);
    d[4 * i + 2] = static_cast<std::uint8_t>(h_[i] >> 8);
    d[4 * i + 3] = static_cast<std::uint8_t>(h_[i]);
  }
  return d;
}

Sha256::Digest Sha256::Sum(std::string_view data) {
  Sha256 s;
  s.Update(data);
  return s.Finish();
}

std::string Sha256::Hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Two lowercase hex digits per byte, high nibble first.
  std::string out(64, '0');
  for (size_t i = 0; i < d.size(); ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 0xF];
  }
  return out;
}

}  // namespace qm
