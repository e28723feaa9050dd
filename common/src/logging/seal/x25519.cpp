/*
 * Computes scalar multiplication on Curve25519 using only x coordinates. The input bytes are
 * unpacked into five-limb field elements, a Montgomery ladder walks the clamped scalar from bit
 * 254 down to bit 0, and the resulting fraction x2/z2 is turned into one number by a field
 * inversion and packed back into 32 bytes. Limb sizes tie the helpers together: additions leave
 * their carries pending, and the multiplication or subtraction that follows absorbs them, so long
 * chains of bare additions would break the bounds.
 */
#include "logging/seal/x25519.h"

#include "logging/seal/bytes.h"

#include <cstring>

namespace logging::seal {
namespace {

// Field elements mod p = 2^255 - 19 in five 51-bit limbs. Limbs may exceed
// 51 bits between operations; every multiplication carries its result back
// to below 2^52, which keeps all intermediate products inside 128 bits.
__extension__ typedef unsigned __int128 uint128;

constexpr std::uint64_t MASK51 = (std::uint64_t{1} << 51) - 1;

// Limb i weighs 2^(51*i). A value has several representations, p and 0 among them, so compare
// elements only after fe_to_bytes.
struct Fe {
    std::uint64_t v[5];
};

Fe fe_from_int(std::uint64_t x) {
    return Fe{{x, 0, 0, 0, 0}};
}

// Reads all 256 bits: bit 255 is worth 2^255 = 19 (mod p), added to the
// lowest limb. That is the libhydrogen reading of u.
Fe fe_from_bytes(const std::uint8_t s[32]) {
    std::uint64_t w[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = 0;
        for (int j = 7; j >= 0; --j)
            w[i] = (w[i] << 8) | s[8 * i + j];
    }
    Fe f;
    f.v[0] = w[0] & MASK51;
    // Limb 1 covers bits 51 to 101: the top 13 bits of w[0] and the low 38 of w[1]. The other
    // limbs straddle words in the same way.
    f.v[1] = ((w[0] >> 51) | (w[1] << 13)) & MASK51;
    f.v[2] = ((w[1] >> 38) | (w[2] << 26)) & MASK51;
    f.v[3] = ((w[2] >> 25) | (w[3] << 39)) & MASK51;
    f.v[4] = (w[3] >> 12) & MASK51;
    f.v[0] += 19 * (w[3] >> 63);
    return f;
}

// The carry out of limb 4 weighs 2^255 and re-enters limb 0 times 19. That can overflow limb 0
// again, hence the second round.
void fe_carry(Fe& f) {
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            f.v[i + 1] += f.v[i] >> 51;
            f.v[i] &= MASK51;
        }
        f.v[0] += 19 * (f.v[4] >> 51);
        f.v[4] &= MASK51;
    }
}

// Canonical little-endian encoding (fully reduced below p).
void fe_to_bytes(std::uint8_t out[32], Fe f) {
    fe_carry(f);
    // Now 0 <= f < 2^255. Adding 19 carries into bit 255 exactly when f >= p;
    // the offset form below subtracts p in that case without a branch.
    f.v[0] += 19;
    fe_carry(f);
    // Both cases now hold 19 too much. Adding p = 2^255 - 19 and dropping bit 255 removes it: f =
    // 5 goes 24, 2^255 + 5, 5, while f = p goes 2^255, carried to 19, then 2^255, then 0.
    f.v[0] += (std::uint64_t{1} << 51) - 19;
    for (int i = 1; i < 5; ++i)
        f.v[i] += (std::uint64_t{1} << 51) - 1;
    for (int i = 0; i < 4; ++i) {
        f.v[i + 1] += f.v[i] >> 51;
        f.v[i] &= MASK51;
    }
    // Bit 255 is discarded here, not folded back as 19.
    f.v[4] &= MASK51;

    // The limbs must be below 2^51 by now, or neighbours would overlap in the OR.
    const std::uint64_t w0 = f.v[0] | (f.v[1] << 51);
    const std::uint64_t w1 = (f.v[1] >> 13) | (f.v[2] << 38);
    const std::uint64_t w2 = (f.v[2] >> 26) | (f.v[3] << 25);
    const std::uint64_t w3 = (f.v[3] >> 39) | (f.v[4] << 12);
    store64_le(out, w0);
    store64_le(out + 8, w1);
    store64_le(out + 16, w2);
    store64_le(out + 24, w3);
}

Fe fe_add(const Fe& a, const Fe& b) {
    Fe r;
    for (int i = 0; i < 5; ++i)
        r.v[i] = a.v[i] + b.v[i];
    return r;
}

// a - b + 4p, so no limb goes negative for b limbs below 2^53.
Fe fe_sub(const Fe& a, const Fe& b) {
    // Four times the limbs of p, 2^51 - 19 and 2^51 - 1; a multiple of p leaves the residue
    // unchanged.
    constexpr std::uint64_t FOUR_P0 = 0x1fffffffffffb4;
    constexpr std::uint64_t FOUR_PI = 0x1ffffffffffffc;
    Fe r;
    r.v[0] = a.v[0] + FOUR_P0 - b.v[0];
    for (int i = 1; i < 5; ++i)
        r.v[i] = a.v[i] + FOUR_PI - b.v[i];
    fe_carry(r);
    return r;
}

// Each carry is narrowed to 64 bits, so every t[i] must stay below about 2^115. The last carry
// stops in limb 1, which may end slightly above 2^51.
Fe fe_reduce_wide(uint128 t[5]) {
    Fe r;
    for (int i = 0; i < 4; ++i) {
        t[i + 1] += static_cast<std::uint64_t>(t[i] >> 51);
        r.v[i] = static_cast<std::uint64_t>(t[i]) & MASK51;
    }
    const std::uint64_t top = static_cast<std::uint64_t>(t[4] >> 51);
    r.v[4] = static_cast<std::uint64_t>(t[4]) & MASK51;
    r.v[0] += top * 19;
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= MASK51;
    return r;
}

// Schoolbook product. Where the limb indices add up to 5 or more, the weight contains 2^255, so
// the term wraps with a factor 19: a1 * b4 lands in t[0] as 19 * a1 * b4.
Fe fe_mul(const Fe& a, const Fe& b) {
    const std::uint64_t b1_19 = b.v[1] * 19, b2_19 = b.v[2] * 19, b3_19 = b.v[3] * 19,
                        b4_19 = b.v[4] * 19;
    uint128 t[5];
    t[0] = static_cast<uint128>(a.v[0]) * b.v[0] + static_cast<uint128>(a.v[1]) * b4_19 +
           static_cast<uint128>(a.v[2]) * b3_19 + static_cast<uint128>(a.v[3]) * b2_19 +
           static_cast<uint128>(a.v[4]) * b1_19;
    t[1] = static_cast<uint128>(a.v[0]) * b.v[1] + static_cast<uint128>(a.v[1]) * b.v[0] +
           static_cast<uint128>(a.v[2]) * b4_19 + static_cast<uint128>(a.v[3]) * b3_19 +
           static_cast<uint128>(a.v[4]) * b2_19;
    t[2] = static_cast<uint128>(a.v[0]) * b.v[2] + static_cast<uint128>(a.v[1]) * b.v[1] +
           static_cast<uint128>(a.v[2]) * b.v[0] + static_cast<uint128>(a.v[3]) * b4_19 +
           static_cast<uint128>(a.v[4]) * b3_19;
    t[3] = static_cast<uint128>(a.v[0]) * b.v[3] + static_cast<uint128>(a.v[1]) * b.v[2] +
           static_cast<uint128>(a.v[2]) * b.v[1] + static_cast<uint128>(a.v[3]) * b.v[0] +
           static_cast<uint128>(a.v[4]) * b4_19;
    t[4] = static_cast<uint128>(a.v[0]) * b.v[4] + static_cast<uint128>(a.v[1]) * b.v[3] +
           static_cast<uint128>(a.v[2]) * b.v[2] + static_cast<uint128>(a.v[3]) * b.v[1] +
           static_cast<uint128>(a.v[4]) * b.v[0];
    return fe_reduce_wide(t);
}

Fe fe_sq(const Fe& a) {
    return fe_mul(a, a);
}

// Raises a to the power 2^n, which shifts its exponent left by n bits.
Fe fe_sq_times(Fe a, int n) {
    for (int i = 0; i < n; ++i)
        a = fe_sq(a);
    return a;
}

Fe fe_mul_small(const Fe& a, std::uint64_t k) {
    uint128 t[5];
    for (int i = 0; i < 5; ++i)
        t[i] = static_cast<uint128>(a.v[i]) * k;
    return fe_reduce_wide(t);
}

// z^(p-2) = 1/z (0 for z = 0), by the usual fixed addition chain.
Fe fe_invert(const Fe& z) {
    const Fe z2 = fe_sq(z);
    const Fe z9 = fe_mul(fe_sq_times(z2, 2), z);
    const Fe z11 = fe_mul(z9, z2);
    // z_n_0 stands for z^(2^n - 1); here 2 * 11 + 9 = 31 = 2^5 - 1.
    const Fe z_5_0 = fe_mul(fe_sq(z11), z9);
    const Fe z_10_0 = fe_mul(fe_sq_times(z_5_0, 5), z_5_0);
    const Fe z_20_0 = fe_mul(fe_sq_times(z_10_0, 10), z_10_0);
    const Fe z_40_0 = fe_mul(fe_sq_times(z_20_0, 20), z_20_0);
    const Fe z_50_0 = fe_mul(fe_sq_times(z_40_0, 10), z_10_0);
    const Fe z_100_0 = fe_mul(fe_sq_times(z_50_0, 50), z_50_0);
    const Fe z_200_0 = fe_mul(fe_sq_times(z_100_0, 100), z_100_0);
    const Fe z_250_0 = fe_mul(fe_sq_times(z_200_0, 50), z_50_0);
    // The exponent is (2^250 - 1) * 32 + 11 = 2^255 - 21 = p - 2.
    return fe_mul(fe_sq_times(z_250_0, 5), z11);
}

// Swaps a and b when swap is 1, leaves them when 0, with the same memory
// accesses either way.
void fe_cswap(Fe& a, Fe& b, std::uint64_t swap) {
    // 1 becomes all ones and 0 stays zero; any other value would mix the two elements.
    const std::uint64_t mask = 0 - swap;
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t x = mask & (a.v[i] ^ b.v[i]);
        a.v[i] ^= x;
        b.v[i] ^= x;
    }
}

} // namespace

bool x25519_scalarmult(std::uint8_t out[X25519_BYTES], const std::uint8_t scalar[X25519_BYTES],
                       const std::uint8_t u[X25519_BYTES]) {
    std::uint8_t k[32];
    std::memcpy(k, scalar, sizeof k);
    // Clamping makes the scalar a multiple of 8, which cancels small-order components of u, and
    // fixes its top bit at 254, so the ladder length is constant.
    k[0] &= 0xf8;
    k[31] &= 0x7f;
    k[31] |= 0x40;

    const Fe x1 = fe_from_bytes(u);
    // x2/z2 starts as the point at infinity and x3/z3 as u. Their difference stays u throughout,
    // which the addition step relies on.
    Fe x2 = fe_from_int(1), z2 = fe_from_int(0);
    Fe x3 = x1, z3 = fe_from_int(1);
    std::uint64_t swap = 0;
    for (int t = 254; t >= 0; --t) {
        const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
        // Swapping back after one bit and forth for the next merges into one swap on their XOR:
        // two equal bits in a row swap nothing.
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;

        // One step doubles x2/z2 and puts the sum of both points in x3/z3. 121665 is (486662 - 2)
        // / 4, from the curve's coefficient.
        const Fe a = fe_add(x2, z2);
        const Fe aa = fe_sq(a);
        const Fe b = fe_sub(x2, z2);
        const Fe bb = fe_sq(b);
        const Fe e = fe_sub(aa, bb);
        const Fe c = fe_add(x3, z3);
        const Fe d = fe_sub(x3, z3);
        const Fe da = fe_mul(d, a);
        const Fe cb = fe_mul(c, b);
        x3 = fe_sq(fe_add(da, cb));
        z3 = fe_mul(x1, fe_sq(fe_sub(da, cb)));
        x2 = fe_mul(aa, bb);
        z2 = fe_mul(e, fe_add(aa, fe_mul_small(e, 121665)));
    }
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);

    // If z2 is 0 its inverse is 0 too, so out becomes all zeros and the function returns false.
    fe_to_bytes(out, fe_mul(x2, fe_invert(z2)));
    secure_zero(k, sizeof k);
    secure_zero(&x2, sizeof x2);
    secure_zero(&z2, sizeof z2);
    secure_zero(&x3, sizeof x3);
    secure_zero(&z3, sizeof z3);
    return !is_zero_constant_time(out, X25519_BYTES);
}

void x25519_scalarmult_base(std::uint8_t out[X25519_BYTES],
                            const std::uint8_t scalar[X25519_BYTES]) {
    // The remaining bytes are zero, giving little-endian 9. The result can be ignored: this point
    // has prime order above 2^252, and a clamped scalar, a nonzero multiple of 8 below 2^255, is
    // never a multiple of it.
    static const std::uint8_t base[X25519_BYTES] = {9};
    x25519_scalarmult(out, scalar, base);
}

} // namespace logging::seal
