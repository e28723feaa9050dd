/*
 * Answers each request for a bulk compressor with the portable routine.
 */
#include "minisign/blake2b_compress.h"

namespace tarvik::minisign::detail {

compress_blocks_fn compress_blocks_function() {
    return blake2b_compress_blocks_portable;
}

} // namespace tarvik::minisign::detail
