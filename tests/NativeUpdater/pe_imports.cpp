/*
 * Reads the DLL names out of a PE image held in memory, checking the headers before following the
 * import tables. Raw reads go through a bounds-aware reader; a layout built on it keeps the
 * directory position and the section list, which later turn RVAs into file offsets. The headers
 * have to be read first, since name lookup relies on that state. Failures travel as text, and an
 * empty text means success.
 */
#include "pe_imports.h"

#include <cstdint>

namespace tarvik::updater::test {

namespace {

// PE/COFF as Microsoft's "PE Format" document lays it out.
constexpr std::uint32_t import_directory = 1;
constexpr std::uint32_t delay_import_directory = 13;
constexpr std::size_t import_descriptor_size = 20;
constexpr std::size_t delay_descriptor_size = 32;
constexpr std::size_t section_header_size = 40;

class image_reader {
public:
    explicit image_reader(const std::string& bytes) : bytes_(bytes) {}

    // Subtracts instead of adding offset and length, so a huge value cannot wrap around. With 100
    // bytes, offset 90 and length 20, the test is 20 <= 10 and fails.
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // Little-endian: the bytes 4D 5A give 0x5a4d.
    std::uint32_t u16(std::uint64_t offset) const { return byte(offset) | (byte(offset + 1) << 8); }
    std::uint32_t u32(std::uint64_t offset) const { return u16(offset) | (u16(offset + 2) << 16); }
    // A NUL-ended name at `offset`; false when the file ends first.
    bool name_at(std::uint64_t offset, std::string& out) const {
        out.clear();
        for (std::uint64_t i = offset; i < bytes_.size(); ++i) {
            if (bytes_[i] == '\0')
                return true;
            out += bytes_[i];
        }
        return false;
    }

private:
    // Past the end a byte reads as 0, so a short file yields zeros rather than an error; callers
    // that must tell the two apart ask has() first. The unsigned cast keeps bytes from 0x80 up
    // from being sign-extended.
    std::uint32_t byte(std::uint64_t offset) const {
        return has(offset, 1) ? static_cast<unsigned char>(bytes_[offset]) : 0;
    }
    // A reference, not a copy: the image must outlive the reader and the layout that holds it.
    const std::string& bytes_;
};

struct section {
    std::uint32_t virtual_address;
    std::uint32_t virtual_size;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
};

class pe_layout {
public:
    explicit pe_layout(const std::string& bytes) : image_(bytes) {}

    // Reads the headers; the reason when they are not those of a PE file.
    std::string read_headers() {
        // The 64 bytes required here also cover the field at 0x3c read next.
        if (!image_.has(0, 64) || image_.u16(0) != 0x5a4d)
            return "no \"MZ\" header";
        const std::uint64_t pe = image_.u32(0x3c);
        if (!image_.has(pe, 24) || image_.u32(pe) != 0x4550)
            return "no PE signature";
        const std::uint32_t sections = image_.u16(pe + 6);
        const std::uint32_t optional_size = image_.u16(pe + 20);
        const std::uint64_t optional = pe + 24;
        const std::uint32_t magic = image_.u16(optional);
        if (magic != 0x10b && magic != 0x20b)
            return "an optional header of unknown magic";
        // The directory count follows from the optional header's declared size: 240 bytes with
        // magic 0x20b leave (240 - 112) / 8 = 16 entries. A header too short for any gives 0
        // instead of an unsigned wrap.
        directories_ = optional + (magic == 0x20b ? 112 : 96);
        const std::uint64_t directory_end = optional + optional_size;
        directory_count_ = directory_end > directories_
                               ? static_cast<std::uint32_t>((directory_end - directories_) / 8)
                               : 0;
        const std::uint64_t table = directory_end;
        if (!image_.has(table, std::uint64_t{sections} * section_header_size))
            return "a section table past the end of the file";
        for (std::uint32_t i = 0; i < sections; ++i) {
            const std::uint64_t at = table + i * section_header_size;
            // The header stores the virtual size (8) before the address (12); the struct takes the
            // address first.
            sections_.push_back({image_.u32(at + 12), image_.u32(at + 8), image_.u32(at + 16),
                                 image_.u32(at + 20)});
        }
        return {};
    }

    // The RVA of data directory `index` (0 when absent).
    std::uint32_t directory(std::uint32_t index) const {
        return index < directory_count_ ? image_.u32(directories_ + index * 8) : 0;
    }

    // The file offset of `rva`, or false when no section holds it.
    bool file_offset(std::uint32_t rva, std::uint64_t& out) const {
        // Only bytes stored in the file count, so an RVA in a section's zero-filled tail is
        // refused. With address 0x1000 and raw offset 0x400, RVA 0x1010 maps to 0x410.
        for (const section& s : sections_) {
            const std::uint32_t extent = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
            if (rva >= s.virtual_address && rva - s.virtual_address < extent &&
                rva - s.virtual_address < s.raw_size) {
                out = std::uint64_t{s.raw_offset} + (rva - s.virtual_address);
                return true;
            }
        }
        return false;
    }

    // The names of a table of descriptors of `size` bytes whose name RVA is
    // at `name_field`, up to the all-zero descriptor.
    std::string names(std::uint32_t index, std::size_t size, std::size_t name_field,
                      std::vector<std::string>& out) const {
        // An absent directory is no error and adds no names.
        const std::uint32_t rva = directory(index);
        if (rva == 0)
            return {};
        std::uint64_t at = 0;
        if (!file_offset(rva, at))
            return "an import directory outside every section";
        // Ends even without a terminator, because the offset grows until has() fails. Names found
        // before a failure stay in the output.
        for (;; at += size) {
            if (!image_.has(at, size))
                return "an import directory that runs past the end of the file";
            bool all_zero = true;
            for (std::size_t i = 0; i < size; i += 4)
                all_zero = all_zero && image_.u32(at + i) == 0;
            if (all_zero)
                return {};
            std::uint64_t name = 0;
            std::string text;
            if (!file_offset(image_.u32(at + name_field), name) || !image_.name_at(name, text))
                return "a DLL name outside the file";
            out.push_back(text);
        }
    }

private:
    image_reader image_;
    std::uint64_t directories_ = 0;
    std::uint32_t directory_count_ = 0;
    std::vector<section> sections_;
};

} // namespace

pe_import_list read_pe_imports(const std::string& image) {
    pe_import_list list;
    pe_layout layout(image);
    list.error = layout.read_headers();
    if (list.error.empty())
        list.error = layout.names(import_directory, import_descriptor_size, 12, list.imported);
    // Runs only if the ordinary table was read without error; if this one fails, the ordinary
    // names remain in the result beside the error.
    if (list.error.empty())
        list.error =
            layout.names(delay_import_directory, delay_descriptor_size, 4, list.delay_loaded);
    return list;
}

} // namespace tarvik::updater::test
