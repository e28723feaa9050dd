#include "served_path.h"

#include "wine_host.h"

// Under Wine nginx runs on the Linux side of the same files.
std::string served_path(const std::filesystem::path& folder) {
    return tarvik::test::unix_path(folder.u8string());
}
