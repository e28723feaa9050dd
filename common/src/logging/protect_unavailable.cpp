// Stand-in for builds without the sealing library: a protected value is
// never written in clear, so it is dropped.
#include "logging/protect.h"

namespace logging {

std::string protect_text(std::string_view) {
    return "[DATA SAVE FAILED]";
}

} // namespace logging
