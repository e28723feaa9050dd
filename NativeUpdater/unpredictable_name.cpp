/*
 * Builds a suffix for file names, drawing each of its twelve characters from std::random_device.
 */
#include "unpredictable_name.h"

#include <random>

namespace tarvik::updater {

std::string unpredictable_suffix() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 12; ++i)
        out += digits[device() % 36];
    return out;
}

} // namespace tarvik::updater
