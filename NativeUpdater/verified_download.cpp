// The order of the checks, the same on both platforms: the file through its
// handle (open_file), its header, its signature, and last that the file is
// still as it was when opened, so that a download rewritten while it was
// being read is refused rather than verified in pieces.
#include "verified_download.h"

#include "download_refusals.h"
#include "executable_header.h"
#include "os.h"

#include <memory>
#include <utility>

namespace tarvik::updater {

namespace {

// As large as minisign's own reads of a download.
constexpr std::size_t READ_CHUNK = 1 << 18;

} // namespace

// The header check's random access and minisign's one pass from the start,
// both over the handle held.
class verified_download::bytes final : public byte_source, public minisign::file_reader {
public:
    explicit bytes(const verified_download& download) : download_(download) {}

    std::uint64_t size() const override { return download_.stamp_.size; }
    bool read(std::uint64_t offset, void* out, std::size_t length) override {
        auto* p = static_cast<char*>(out);
        std::string reason;
        while (length > 0) {
            std::size_t got = 0;
            if (!download_.read_at(offset, p, length, got, reason) || got == 0)
                return false;
            p += got;
            offset += got;
            length -= got;
        }
        return true;
    }

    bool read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& reason) override {
        if (!download_.read_at(position_, out, size, got, reason))
            return false;
        position_ += got;
        return true;
    }

private:
    const verified_download& download_;
    std::uint64_t position_ = 0;
};

bool verified_download::file_stamp::operator==(const file_stamp& other) const {
    return device == other.device && file_id == other.file_id && size == other.size &&
           mode == other.mode && modified == other.modified && changed == other.changed;
}

verified_download verified_download::open(const filesystem::native_string_t& new_file,
                                          std::string_view update_public_key) {
    if (update_public_key.empty())
        return open(new_file, std::nullopt);
    std::string error;
    const std::optional<minisign::public_key> key =
        minisign::parse_public_key(update_public_key, error);
    if (!key) {
        verified_download d;
        d.file_ = new_file;
        d.verdict_ = refusal::verdict(
            "cannot be verified: the update signing key of this updater cannot be read (" + error +
            ")");
        return d;
    }
    return open(new_file, key);
}

verified_download verified_download::open(const filesystem::native_string_t& new_file,
                                          const std::optional<minisign::public_key>& key) {
    verified_download d;
    d.file_ = new_file;
    d.verdict_ = d.open_file();
    if (d.verdict_.ok)
        d.check_contents(key);
    if (!d.verdict_.ok)
        d.close();
    return d;
}

void verified_download::check_contents(const std::optional<minisign::public_key>& key) {
    bytes contents(*this);
    const header_verdict header = check_startable_executable(contents);
    if (!header.ok) {
        verdict_ = refusal::verdict(header.description);
        return;
    }
    verdict_.reason = header.description;
    if (key) {
        const minisign::verification signed_by =
            minisign::verify_open_file(*key, contents, file_, signature_file_of(file_));
        if (signed_by.status != minisign::verify_status::VERIFIED) {
            verdict_ =
                refusal::verdict(std::string(refusal::NO_VALID_SIGNATURE) + signed_by.message);
            return;
        }
        // What verified must be the whole file as it was opened: a file that
        // grew or shrank meanwhile was signed, if at all, as another.
        if (signed_by.size != stamp_.size) {
            verdict_ = refusal::verdict(refusal::CHANGED);
            return;
        }
        verdict_.key_id = minisign::key_id_hex(key->key_id);
        verdict_.trusted_comment = signed_by.trusted_comment;
        verdict_.digest = signed_by.digest;
    }
    if (!unchanged())
        verdict_ = refusal::verdict(refusal::CHANGED);
}

bool verified_download::unchanged() const {
    file_stamp now;
    return read_stamp(now) && now == stamp_;
}

bool verified_download::still_has_verified_bytes() const {
    if (!verdict_.digest)
        return true;
    minisign::blake2b hash;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[READ_CHUNK]);
    std::uint64_t offset = 0;
    for (;;) {
        std::size_t got = 0;
        std::string reason;
        if (!read_at(offset, buffer.get(), READ_CHUNK, got, reason))
            return false;
        if (got == 0)
            break;
        hash.update(buffer.get(), got);
        offset += got;
    }
    minisign::blake2b::digest512 digest{};
    hash.final(digest.data());
    return offset == stamp_.size && digest == *verdict_.digest;
}

verified_download::verified_download(verified_download&& other) noexcept
    : file_(std::move(other.file_)), verdict_(std::move(other.verdict_)),
      handle_(std::exchange(other.handle_, -1)), stamp_(other.stamp_) {}

verified_download& verified_download::operator=(verified_download&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::move(other.file_);
        verdict_ = std::move(other.verdict_);
        handle_ = std::exchange(other.handle_, -1);
        stamp_ = other.stamp_;
    }
    return *this;
}

verified_download::~verified_download() {
    close();
}

// The download check (download_check.h) is a verified_download let go of
// at once.

filesystem::native_string_t signature_file_of(const filesystem::native_string_t& new_file) {
    return new_file + filesystem::utf8_to_native_unchecked(".minisig");
}

download_verdict check_download(const filesystem::native_string_t& new_file,
                                const std::optional<minisign::public_key>& key) {
    return verified_download::open(new_file, key).verdict();
}

download_verdict check_download(const filesystem::native_string_t& new_file,
                                std::string_view update_public_key) {
    return verified_download::open(new_file, update_public_key).verdict();
}

download_verdict check_download_file(const filesystem::native_string_t& new_file) {
    return verified_download::open(new_file, std::nullopt).verdict();
}

} // namespace tarvik::updater
