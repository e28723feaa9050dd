/* One build of the real libhydrogen (commit 850c6bd) doing what
 * logging::protect_text does: the N key exchange once, then for every value
 * "[DATA]" + hex(packet1) + hex(secretbox(text)). seal.cmake compiles it
 * once per set of compiler options with TARVIK_HYDROGEN_BUILD naming the
 * build, and keeps only the functions below global, so both builds (and
 * their copies of the library) link into one benchmark. */
#include "hydrogen.c"

#include <stdlib.h>

#define TARVIK_JOIN3(a, b, c) a##b##c
#define TARVIK_NAME(build, fn) TARVIK_JOIN3(tarvik_hydrogen_, build, fn)
#define TARVIK_ENTRY(fn) TARVIK_NAME(TARVIK_HYDROGEN_BUILD, fn)

static hydro_kx_session_keypair tarvik_session;
static uint8_t tarvik_packet1[hydro_kx_N_PACKET1BYTES];
static char tarvik_context[hydro_secretbox_CONTEXTBYTES];

int TARVIK_ENTRY(_start)(const uint8_t public_key[hydro_kx_PUBLICKEYBYTES], const char* context);
int TARVIK_ENTRY(_protect)(char* out, size_t out_size, const uint8_t* text, size_t len);
void TARVIK_ENTRY(_permute)(uint8_t state[gimli_BLOCKBYTES], size_t times);

/* The exchange to public_key, with an 8-byte secretbox context. */
int TARVIK_ENTRY(_start)(const uint8_t public_key[hydro_kx_PUBLICKEYBYTES], const char* context) {
    if (hydro_init() != 0)
        return -1;
    memcpy(tarvik_context, context, sizeof tarvik_context);
    return hydro_kx_n_1(&tarvik_session, tarvik_packet1, NULL, public_key);
}

/* out: at least 2 * len + 143 chars (the protected form and a NUL). */
int TARVIK_ENTRY(_protect)(char* out, size_t out_size, const uint8_t* text, size_t len) {
    uint8_t on_stack[512];
    uint8_t* sealed = on_stack;
    const size_t sealed_len = len + hydro_secretbox_HEADERBYTES;
    if (sealed_len > sizeof on_stack && (sealed = malloc(sealed_len)) == NULL)
        return -1;
    hydro_secretbox_encrypt(sealed, text, len, 0, tarvik_context, tarvik_session.tx);
    memcpy(out, "[DATA]", 6);
    hydro_bin2hex(out + 6, out_size - 6, tarvik_packet1, sizeof tarvik_packet1);
    hydro_bin2hex(out + 6 + 2 * sizeof tarvik_packet1, out_size - 6 - 2 * sizeof tarvik_packet1,
                  sealed, sealed_len);
    if (sealed != on_stack)
        free(sealed);
    return 0;
}

/* The library's own permutation, `times` in a row on a 16-byte aligned state,
 * as its secretbox calls it. */
void TARVIK_ENTRY(_permute)(uint8_t state[gimli_BLOCKBYTES], size_t times) {
    for (size_t i = 0; i < times; ++i)
        gimli_core_u8(state, 0);
}
