/*
 * Computes SHA-256 digests of input that arrives in pieces of any length. Sha256::add first
 * completes a partly filled block, then hands whole 64-byte blocks straight from the caller's
 * memory to the block step, and keeps the tail for the next call; finish sends the padding through
 * add and writes the state out big-endian. The block step tries the processor's SHA instructions
 * and falls back to portable rounds. Both ways take and leave the same eight state words in the
 * order a to h, so either can carry on where the other stopped.
 */
#include "instrument/sha256.hpp"

#include "instrument/sha256_rounds.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define INSTRUMENT_SHA_X86 1
#endif

namespace instrument {
namespace {

// Must stay contiguous and in round order: the portable rounds index it one by one, and the x86
// path copies four neighbouring entries at a time.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

// Builds the word by shifts, so the host's byte order does not matter: bytes 01 02 03 04 give
// 0x01020304. Each byte is widened to unsigned first, so one of 0x80 or more never passes through
// a negative int.
std::uint32_t u32be(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

} // namespace

void detail::sha256_portable_blocks(detail::Sha256State& state, const std::uint8_t* data,
                                    std::size_t count) {
    for (std::size_t block = 0; block < count; ++block, data += 64) {
        std::array<std::uint32_t, 64> w{};
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = u32be(data + 4 * i);
        // Each new word needs the one two places back, so they are made in ascending order: w[16]
        // comes from w[0], w[1], w[9] and w[14]. The sums wrap modulo 2^32, as the algorithm
        // requires.
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 =
                std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 =
                std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The binding copies the state, so the old values are still there to be added in after the
        // 64 rounds.
        auto [a, b, c, d, e, f, g, h] = state;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
            const std::uint32_t choice = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + s1 + choice + round_constants[i] + w[i];
            const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            // The shift runs from h down so that each variable takes its neighbour's old value; e
            // must use d before d is overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + s0 + majority;
        }
        const std::array<std::uint32_t, 8> worked = {a, b, c, d, e, f, g, h};
        for (std::size_t i = 0; i < 8; ++i)
            state[i] += worked[i];
    }
}

#ifdef INSTRUMENT_SHA_X86
namespace {

// The processor's own SHA rounds, where it has them: several times faster, so that the
// fingerprint of a large file costs little beside its conversion. Four rounds a group; the
// message words of group g are made from those of the four before it. (A plain array: the
// vector type keeps attributes that a template argument would drop.)
#define INSTRUMENT_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// A ring of the latest sixteen message words, four to a vector. Group G works in slot G % 4, so
// group 4 reuses the slot of group 0.
struct Message {
    __m128i words[4];
    __m128i& operator[](int i) { return words[i]; }
};

template <int G>
INSTRUMENT_SHA_TARGET inline void four_rounds(__m128i& state0, __m128i& state1, Message& m,
                                              const std::uint8_t* data, __m128i order) {
    __m128i& current = m[G % 4];
    if constexpr (G < 4) {
        __m128i word{};
        // Copied rather than loaded through a cast pointer, since data need not be aligned. Groups
        // 0 to 3 cover the block; group 2 reads bytes 32 to 47.
        std::memcpy(&word, data + std::ptrdiff_t{16} * G, sizeof word);
        current = _mm_shuffle_epi8(word, order);
    }
    __m128i constants{};
    std::memcpy(&constants, round_constants.data() + std::ptrdiff_t{4} * G, sizeof constants);
    __m128i message = _mm_add_epi32(current, constants);
    // Two rounds, using the low two words of message. The result is the new ABEF, and the old ABEF
    // becomes CDGH without a move, so state0 and state1 swap roles here and swap back at the
    // second call.
    state1 = _mm_sha256rnds2_epu32(state1, state0, message);
    // Finishes the words of group G + 1: at G = 3 the slot of words 0 to 3 becomes words 16 to 19,
    // with words 9 to 12 picked out by the alignr. G = 14 makes the last four, 60 to 63.
    if constexpr (G >= 3 && G <= 14) {
        __m128i& next = m[(G + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, m[(G + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, current);
    }
    // Brings the upper two words down, because the instruction reads only the lower half.
    message = _mm_shuffle_epi32(message, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, message);
    // Begins the words that are finished two groups later: at G = 1, words 0 to 3 are mixed with
    // word 4. It has to come after the alignr above, which reads this same slot unmixed.
    if constexpr (G >= 1 && G <= 12) m[(G + 3) % 4] = _mm_sha256msg1_epu32(m[(G + 3) % 4], current);
}

template <int... G>
INSTRUMENT_SHA_TARGET inline void all_rounds(__m128i& state0, __m128i& state1,
                                             const std::uint8_t* data, __m128i order,
                                             std::integer_sequence<int, G...> /*groups*/) {
    Message m{};
    (four_rounds<G>(state0, state1, m, data, order), ...);
}

// Call it only once has_sha_rounds has said yes: on a processor without these instructions it
// would fault. The state is rearranged once per call, not per block, so long runs of blocks gain
// most.
INSTRUMENT_SHA_TARGET void x86_blocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* data,
                                      std::size_t count) {
    // The rounds take the state as ABEF and CDGH.
    __m128i low{};
    __m128i high{};
    // The letters beside the shuffles run from the highest word to the lowest: as loaded, low is
    // DCBA, and 0xB1 swaps neighbours to give CDAB.
    std::memcpy(&low, state.data(), sizeof low);
    std::memcpy(&high, state.data() + 4, sizeof high);
    low = _mm_shuffle_epi32(low, 0xB1);                                               // CDAB
    high = _mm_shuffle_epi32(high, 0x1B);                                             // EFGH
    __m128i state0 = _mm_alignr_epi8(low, high, 8);                                   // ABEF
    __m128i state1 = _mm_blend_epi16(high, low, 0xF0);                                // CDGH
    const __m128i order = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL); // big-endian
    for (std::size_t block = 0; block < count; ++block, data += 64) {
        const __m128i kept0 = state0;
        const __m128i kept1 = state1;
        all_rounds(state0, state1, data, order, std::make_integer_sequence<int, 16>{});
        state0 = _mm_add_epi32(state0, kept0);
        state1 = _mm_add_epi32(state1, kept1);
    }
    low = _mm_shuffle_epi32(state0, 0x1B);     // FEBA
    high = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16(low, high, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(high, low, 8);    // HGFE
    std::memcpy(state.data(), &state0, sizeof state0);
    std::memcpy(state.data() + 4, &state1, sizeof state1);
}

bool has_sha_rounds() {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    // Taken before the second query, which overwrites c.
    const bool ssse3_and_sse41 = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return ssse3_and_sse41 && (b & bit_SHA) != 0;
}

} // namespace
#endif

bool detail::sha256_processor_blocks(detail::Sha256State& state, const std::uint8_t* data,
                                     std::size_t count) {
#ifdef INSTRUMENT_SHA_X86
    // Asked once per process; initialisation of a local static is also safe when several threads
    // arrive together.
    static const bool available = has_sha_rounds();
    if (available) x86_blocks(state, data, count);
    return available;
#else
    (void)state, (void)data, (void)count;
    return false;
#endif
}

void Sha256::blocks(const std::uint8_t* data, std::size_t count) {
    if (!detail::sha256_processor_blocks(state_, data, count))
        detail::sha256_portable_blocks(state_, data, count);
}

// With 10 bytes pending, adding 200 takes 54 to complete the block, hashes two more whole blocks
// from the remaining 146 and keeps 18.
Sha256& Sha256::add(std::span<const std::uint8_t> bytes) {
    total_ += bytes.size();
    if (pending_size_ > 0) {
        const std::size_t taken = std::min(bytes.size(), pending_.size() - pending_size_);
        std::copy_n(bytes.begin(), taken,
                    pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_));
        pending_size_ += taken;
        bytes = bytes.subspan(taken);
        // Everything went into the pending block. Going on would set pending_size_ to 0 below and
        // lose those bytes.
        if (pending_size_ < pending_.size()) return *this;
        blocks(pending_.data(), 1);
        pending_size_ = 0;
    }
    const std::size_t whole = bytes.size() / 64;
    if (whole > 0) blocks(bytes.data(), whole);
    bytes = bytes.subspan(whole * 64);
    std::copy(bytes.begin(), bytes.end(), pending_.begin());
    pending_size_ = bytes.size();
    return *this;
}

Sha256Digest Sha256::finish() {
    // A one bit, zeros, and the length in bits in the last 8 bytes of a block.
    const std::uint64_t bits = total_ * 8;
    // 72 bytes is the longest padding: with 56 pending, the length no longer fits in this block,
    // so 64 bytes come before it.
    std::array<std::uint8_t, 72> padding{};
    padding[0] = 0x80;
    // Where the length begins, the 0x80 byte included: 55 pending gives 1, so the length follows
    // at once; 56 gives 64 and a second block.
    const std::size_t zeros = (pending_size_ < 56 ? 56 : 120) - pending_size_;
    for (std::size_t i = 0; i < 8; ++i)
        padding[zeros + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    const std::uint64_t total = total_;
    add(std::span(padding).first(zeros + 8));
    // add counted the padding as input; the count returns to the message alone, while state_ keeps
    // the padding mixed in.
    total_ = total;
    Sha256Digest digest{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return Sha256().add(bytes).finish(); }

std::string sha256_text(const Sha256Digest& digest) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace instrument
