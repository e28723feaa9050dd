#include "release_signing.h"

#include "test_platform.h"
#include "test_support.h"

#include <cstdio>

#ifndef TARVIK_TEST_KEYS_DIR
#error "TARVIK_TEST_KEYS_DIR must name tests/NativeUpdater/keys of the source tree"
#endif

namespace tarvik::launcher::test {

namespace {

namespace fs = std::filesystem;

fs::path keys_dir() {
    return updater::test::build_tree_path(TARVIK_TEST_KEYS_DIR);
}

// A manifest member: a raw JSON value, or an object of members (a file).
struct member {
    std::string name;
    std::string raw;
    bool object = false;
    std::vector<member> members;
};

member value(std::string name, std::string raw) {
    return member{std::move(name), std::move(raw), false, {}};
}

member file_member(std::string name, const manifest_file& file) {
    return member{std::move(name),
                  "",
                  true,
                  {value("url", json_string(file.url)), value("size", std::to_string(file.size)),
                   value("blake2b", json_string(file.blake2b))}};
}

std::vector<member>::iterator find(std::vector<member>& members, const std::string& name) {
    auto it = members.begin();
    while (it != members.end() && it->name != name)
        ++it;
    return it;
}

void apply(std::vector<member>& members, const std::string& path,
           const std::optional<std::string>& raw) {
    const std::size_t dot = path.find('.');
    const std::string name = path.substr(0, dot);
    auto it = find(members, name);
    if (dot != std::string::npos) {
        if (it == members.end()) {
            if (!raw)
                return;
            members.push_back(member{name, "", true, {}});
            it = members.end() - 1;
        }
        if (it->object)
            apply(it->members, path.substr(dot + 1), raw);
        return;
    }
    if (!raw) {
        if (it != members.end())
            members.erase(it);
        return;
    }
    if (it == members.end())
        members.push_back(value(name, *raw));
    else
        *it = value(name, *raw);
}

std::string write(const std::vector<member>& members) {
    std::string text = "{";
    for (const member& m : members) {
        if (text.size() > 1)
            text += ", ";
        text += json_string(m.name) + ": " + (m.object ? write(m.members) : m.raw);
    }
    return text + "}";
}

} // namespace

std::string test_public_key() {
    const std::string text = tarvik::test::read_file_bytes(keys_dir() / "test_update.pub");
    const std::size_t first_end = text.find('\n');
    if (first_end == std::string::npos)
        return "";
    std::string line = text.substr(first_end + 1);
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

fs::path test_key_file() {
    return keys_dir() / "test_update.key";
}

fs::path foreign_key_file() {
    return keys_dir() / "foreign.key";
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

manifest_builder& manifest_builder::drop(const std::string& member_path) {
    edits.emplace_back(member_path, std::nullopt);
    return *this;
}

manifest_builder& manifest_builder::set_raw(const std::string& member_path,
                                            const std::string& raw_json) {
    edits.emplace_back(member_path, raw_json);
    return *this;
}

std::string manifest_builder::json() const {
    std::vector<member> members = {value("product", json_string(product)),
                                   value("channel", json_string(channel)),
                                   value("build", std::to_string(build)),
                                   value("version", json_string(version)),
                                   value("expires", json_string(expires)),
                                   value("rollout_percent", std::to_string(rollout_percent)),
                                   file_member("launcher", launcher)};
    if (updater)
        members.push_back(file_member("updater", *updater));
    for (const auto& [path, raw] : edits)
        apply(members, path, raw);
    return write(members) + "\n";
}

} // namespace tarvik::launcher::test
