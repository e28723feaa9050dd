#include "minisign/ed25519.h"

#include <cstring>

namespace tarvik::minisign::ed25519 {

namespace {

__extension__ typedef unsigned __int128 uint128;

// Field elements mod p = 2^255 - 19 in five 51-bit limbs. Every operation
// returns limbs below 2^52, which keeps the products of mul() inside 128 bits.
struct fe {
    std::uint64_t v[5];
};

constexpr std::uint64_t MASK51 = (std::uint64_t{1} << 51) - 1;

fe fe_small(std::uint64_t n) {
    return fe{{n, 0, 0, 0, 0}};
}

fe carry(fe a) {
    for (int pass = 0; pass < 2; ++pass) {
        std::uint64_t c = 0;
        for (int i = 0; i < 5; ++i) {
            a.v[i] += c;
            c = a.v[i] >> 51;
            a.v[i] &= MASK51;
        }
        a.v[0] += 19 * c;
    }
    return a;
}

fe add(const fe& a, const fe& b) {
    fe r;
    for (int i = 0; i < 5; ++i) {
        r.v[i] = a.v[i] + b.v[i];
    }
    return carry(r);
}

// a - b as a + 4p - b, so no limb goes below zero.
fe sub(const fe& a, const fe& b) {
    constexpr std::uint64_t FOUR_P0 = 4 * (MASK51 - 18);
    constexpr std::uint64_t FOUR_P = 4 * MASK51;
    fe r;
    r.v[0] = a.v[0] + FOUR_P0 - b.v[0];
    for (int i = 1; i < 5; ++i) {
        r.v[i] = a.v[i] + FOUR_P - b.v[i];
    }
    return carry(r);
}

fe neg(const fe& a) {
    return sub(fe_small(0), a);
}

fe mul(const fe& a, const fe& b) {
    const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const std::uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
    const std::uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
    const auto m = [](std::uint64_t x, std::uint64_t y) { return static_cast<uint128>(x) * y; };
    uint128 t0 = m(a0, b0) + m(a1, b4_19) + m(a2, b3_19) + m(a3, b2_19) + m(a4, b1_19);
    uint128 t1 = m(a0, b1) + m(a1, b0) + m(a2, b4_19) + m(a3, b3_19) + m(a4, b2_19);
    uint128 t2 = m(a0, b2) + m(a1, b1) + m(a2, b0) + m(a3, b4_19) + m(a4, b3_19);
    uint128 t3 = m(a0, b3) + m(a1, b2) + m(a2, b1) + m(a3, b0) + m(a4, b4_19);
    uint128 t4 = m(a0, b4) + m(a1, b3) + m(a2, b2) + m(a3, b1) + m(a4, b0);
    fe r;
    t1 += static_cast<std::uint64_t>(t0 >> 51);
    r.v[0] = static_cast<std::uint64_t>(t0) & MASK51;
    t2 += static_cast<std::uint64_t>(t1 >> 51);
    r.v[1] = static_cast<std::uint64_t>(t1) & MASK51;
    t3 += static_cast<std::uint64_t>(t2 >> 51);
    r.v[2] = static_cast<std::uint64_t>(t2) & MASK51;
    t4 += static_cast<std::uint64_t>(t3 >> 51);
    r.v[3] = static_cast<std::uint64_t>(t3) & MASK51;
    r.v[4] = static_cast<std::uint64_t>(t4) & MASK51;
    r.v[0] += 19 * static_cast<std::uint64_t>(t4 >> 51);
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= MASK51;
    return r;
}

fe sq(const fe& a) {
    return mul(a, a);
}

fe frombytes(const std::uint8_t* s) {
    std::uint64_t w[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = 0;
        for (int j = 7; j >= 0; --j) {
            w[i] = (w[i] << 8) | s[8 * i + j];
        }
    }
    // The top bit (the sign of x in a point) is not part of the number.
    return fe{{w[0] & MASK51, ((w[0] >> 51) | (w[1] << 13)) & MASK51,
               ((w[1] >> 38) | (w[2] << 26)) & MASK51, ((w[2] >> 25) | (w[3] << 39)) & MASK51,
               (w[3] >> 12) & MASK51}};
}

// Carries until every limb is below 2^51: the number is then below 2^255.
fe normalize(fe a) {
    for (;;) {
        std::uint64_t c = 0;
        for (int i = 0; i < 5; ++i) {
            a.v[i] += c;
            c = a.v[i] >> 51;
            a.v[i] &= MASK51;
        }
        if (c == 0) {
            return a;
        }
        a.v[0] += 19 * c;
    }
}

// The canonical encoding: the number fully reduced below p.
std::array<std::uint8_t, 32> tobytes(const fe& a) {
    fe h = normalize(a);
    // h < 2^255 < 2p: subtract p once when it fits.
    const std::uint64_t p[5] = {MASK51 - 18, MASK51, MASK51, MASK51, MASK51};
    std::uint64_t d[5];
    std::uint64_t borrow = 0;
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t x = h.v[i] - p[i] - borrow;
        borrow = x >> 63;
        d[i] = x & MASK51;
    }
    if (borrow == 0) {
        std::memcpy(h.v, d, sizeof d);
    }
    const std::uint64_t w[4] = {h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38),
                                (h.v[2] >> 26) | (h.v[3] << 25), (h.v[3] >> 39) | (h.v[4] << 12)};
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) {
            out[8 * i + j] = static_cast<std::uint8_t>(w[i] >> (8 * j));
        }
    }
    return out;
}

bool is_zero(const fe& a) {
    const auto b = tobytes(a);
    std::uint8_t acc = 0;
    for (std::uint8_t x : b) {
        acc |= x;
    }
    return acc == 0;
}

bool is_negative(const fe& a) {
    return (tobytes(a)[0] & 1) != 0;
}

// a^e for an exponent given as 32 little-endian bytes. Everything raised
// here is public, so plain square-and-multiply will do.
fe pow(const fe& a, const std::uint8_t* e) {
    fe r = fe_small(1);
    for (int bit = 255; bit >= 0; --bit) {
        r = sq(r);
        if ((e[bit >> 3] >> (bit & 7)) & 1) {
            r = mul(r, a);
        }
    }
    return r;
}

// Exponents: p - 2 (inversion), (p - 5) / 8 (square roots), (p - 1) / 4
// (the square root of -1).
constexpr std::uint8_t EXP_INVERT[32] = {
    0xeb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr std::uint8_t EXP_SQRT[32] = {
    0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};
constexpr std::uint8_t EXP_SQRTM1[32] = {
    0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x1f};

fe invert(const fe& a) {
    return pow(a, EXP_INVERT);
}

// Points in extended coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, xy = T/Z,
// on -x^2 + y^2 = 1 + d x^2 y^2.
struct point {
    fe X, Y, Z, T;
};

struct curve_constants {
    fe d;
    fe d2;
    fe sqrtm1;
    point base;
};

const curve_constants& constants();

// The unified addition of Hisil, Wong, Carter and Dawson: complete on this
// curve, so it also doubles and handles the neutral element.
point add(const point& p, const point& q) {
    const fe a = mul(sub(p.Y, p.X), sub(q.Y, q.X));
    const fe b = mul(add(p.Y, p.X), add(q.Y, q.X));
    const fe c = mul(mul(p.T, constants().d2), q.T);
    const fe d = mul(add(p.Z, p.Z), q.Z);
    const fe e = sub(b, a);
    const fe f = sub(d, c);
    const fe g = add(d, c);
    const fe h = add(b, a);
    return point{mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

point identity() {
    return point{fe_small(0), fe_small(1), fe_small(1), fe_small(0)};
}

// Decodes as libsodium's ge25519_frombytes(_negate_vartime) does: y is taken
// mod p, x = 0 is accepted with either sign bit. With `negate` the point's
// negation is returned.
bool decode(const std::uint8_t* s, bool negate, point& out, const fe& d, const fe& sqrtm1) {
    const fe y = frombytes(s);
    const fe one = fe_small(1);
    const fe yy = sq(y);
    const fe u = sub(yy, one);         // y^2 - 1
    const fe v = add(mul(yy, d), one); // d y^2 + 1
    const fe v3 = mul(sq(v), v);       // v^3
    const fe uv7 = mul(mul(sq(v3), v), u);
    fe x = mul(mul(pow(uv7, EXP_SQRT), v3), u); // u v^3 (u v^7)^((p-5)/8)
    const fe vxx = mul(sq(x), v);
    if (!is_zero(sub(vxx, u))) {
        if (!is_zero(add(vxx, u))) {
            return false;
        }
        x = mul(x, sqrtm1);
    }
    const bool sign = (s[31] >> 7) != 0;
    if (is_negative(x) != (sign != negate)) {
        x = neg(x);
    }
    out = point{x, y, one, mul(x, y)};
    return true;
}

const curve_constants& constants() {
    static const curve_constants c = [] {
        curve_constants k;
        // d = -121665 / 121666
        k.d = mul(neg(fe_small(121665)), invert(fe_small(121666)));
        k.d2 = add(k.d, k.d);
        k.sqrtm1 = pow(fe_small(2), EXP_SQRTM1);
        // B: y = 4/5, x even.
        std::uint8_t b[32];
        b[0] = 0x58;
        std::memset(b + 1, 0x66, 31);
        decode(b, false, k.base, k.d, k.sqrtm1);
        return k;
    }();
    return c;
}

std::array<std::uint8_t, 32> encode(const point& p) {
    const fe zinv = invert(p.Z);
    auto out = tobytes(mul(p.Y, zinv));
    out[31] |= static_cast<std::uint8_t>(is_negative(mul(p.X, zinv)) << 7);
    return out;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493.
constexpr std::uint8_t ORDER[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// A 512-bit little-endian number mod L, by binary long division: slow next
// to a Barrett reduction, but a few microseconds once per signature.
std::array<std::uint8_t, 32> reduce_mod_order(const std::uint8_t* x) {
    std::uint64_t l[4];
    std::memcpy(l, ORDER, sizeof l);
    std::uint64_t r[4] = {0, 0, 0, 0};
    for (int bit = 511; bit >= 0; --bit) {
        // r < L < 2^253, so 2r + 1 fits.
        r[3] = (r[3] << 1) | (r[2] >> 63);
        r[2] = (r[2] << 1) | (r[1] >> 63);
        r[1] = (r[1] << 1) | (r[0] >> 63);
        r[0] = (r[0] << 1) | ((x[bit >> 3] >> (bit & 7)) & 1);
        bool ge = true;
        for (int i = 3; i >= 0; --i) {
            if (r[i] != l[i]) {
                ge = r[i] > l[i];
                break;
            }
        }
        if (ge) {
            std::uint64_t borrow = 0;
            for (int i = 0; i < 4; ++i) {
                const std::uint64_t d = r[i] - l[i] - borrow;
                borrow = (r[i] < l[i]) || (r[i] - l[i] < borrow);
                r[i] = d;
            }
        }
    }
    std::array<std::uint8_t, 32> out;
    std::memcpy(out.data(), r, out.size());
    return out;
}

bool bit_of(const std::uint8_t* s, int bit) {
    return ((s[bit >> 3] >> (bit & 7)) & 1) != 0;
}

// The small-order encodings libsodium refuses for R and A, compared without
// the sign bit.
constexpr std::uint8_t SMALL_ORDER[7][32] = {
    // 0 (order 4)
    {0},
    // 1 (order 1)
    {0x01},
    // order 8
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    // p - 1 (order 2)
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    // p, i.e. 0 (order 4)
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    // p + 1, i.e. 1 (order 1)
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

} // namespace

bool scalar_is_canonical(const std::uint8_t* s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] != ORDER[i]) {
            return s[i] < ORDER[i];
        }
    }
    return false; // s == L
}

bool point_is_canonical(const std::uint8_t* p) {
    if ((p[31] & 0x7f) != 0x7f) {
        return true;
    }
    for (int i = 30; i > 0; --i) {
        if (p[i] != 0xff) {
            return true;
        }
    }
    return p[0] < 0xed;
}

bool point_has_small_order(const std::uint8_t* p) {
    for (const auto& entry : SMALL_ORDER) {
        if (std::memcmp(p, entry, 31) == 0 && (p[31] & 0x7f) == entry[31]) {
            return true;
        }
    }
    return false;
}

verifier::verifier(const signature& sig, const public_key& key) : sig_(sig), key_(key) {
    hash_.update(sig_.data(), 32);
    hash_.update(key_.data(), key_.size());
}

void verifier::update(const void* data, std::size_t size) {
    hash_.update(data, size);
}

void verifier::update_with(blake2b& also, const std::uint8_t* data, std::size_t size) {
    detail::hash_pair::update(hash_, also, data, size);
}

bool verifier::final() {
    const std::uint8_t* r = sig_.data();
    const std::uint8_t* s = sig_.data() + 32;
    if (!scalar_is_canonical(s) || point_has_small_order(r) || !point_is_canonical(key_.data()) ||
        point_has_small_order(key_.data())) {
        return false;
    }
    const curve_constants& c = constants();
    point minus_a;
    if (!decode(key_.data(), true, minus_a, c.d, c.sqrtm1)) {
        return false;
    }
    const auto digest = hash_.final();
    const auto k = reduce_mod_order(digest.data());

    // [S]B - [k]A, both scalars below 2^253, bit by bit from the top.
    const point both = add(c.base, minus_a);
    point acc = identity();
    for (int bit = 252; bit >= 0; --bit) {
        acc = add(acc, acc);
        const bool sb = bit_of(s, bit);
        const bool kb = bit_of(k.data(), bit);
        if (sb && kb) {
            acc = add(acc, both);
        } else if (sb) {
            acc = add(acc, c.base);
        } else if (kb) {
            acc = add(acc, minus_a);
        }
    }
    const auto check = encode(acc);
    return std::memcmp(check.data(), r, 32) == 0;
}

bool verify(const signature& sig, const std::uint8_t* message, std::size_t size,
            const public_key& key) {
    verifier v(sig, key);
    v.update(message, size);
    return v.final();
}

} // namespace tarvik::minisign::ed25519
