// rand_s is declared only when _CRT_RAND_S precedes <stdlib.h>.
#define _CRT_RAND_S
#include <stdlib.h>

#include "utils/OsRandom.h"

#include <system_error>

std::uint32_t os_random_u32() {
    unsigned int value = 0;
    if (const errno_t err = rand_s(&value); err != 0)
        throw std::system_error(err, std::generic_category(), "rand_s");
    return value;
}
