/*
 * Offers just the portable BLAKE2b form and no paired one, so hash_pair runs SHA-512 and BLAKE2b
 * one after the other.
 */
#include "minisign/blake2b_compress.h"

namespace tarvik::minisign::detail {

compress_blocks_fn compress_blocks_function() {
    return blake2b_compress_blocks_portable;
}

pair_blocks_fn pair_blocks_function() {
    return nullptr;
}

std::vector<compress_blocks_fn> compress_blocks_functions() {
    return {blake2b_compress_blocks_portable};
}

std::vector<pair_blocks_fn> pair_blocks_functions() {
    return {};
}

} // namespace tarvik::minisign::detail
