// Processors other than x86-64 have the portable engine only.
#include "logging/seal/gimli_engine.h"

namespace logging::seal {

std::vector<const GimliEngine*> gimli_supported_engines() {
    return {&gimli_portable_engine};
}

} // namespace logging::seal
