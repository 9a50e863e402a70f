#include "MeskRuntimeComponent/device_info.h"

#include <fstream>
#include <sstream>

#include "core_lib/platform/platform_services.h"

namespace vandrel {

namespace {

std::string read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace

std::string clean_model_field(const std::string& field) {
    std::string out;
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '|' || byte < 0x20 || byte == 0x7F) continue;
        out += c;
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string format_device_model(const std::string& os, const std::string& model, const std::string& manufacturer) {
    const std::string maker = clean_model_field(manufacturer);
    return clean_model_field(os) + "/" + clean_model_field(model) + (maker.empty() ? "" : " - " + maker);
}

std::string os_release_pretty_name(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::string value;
    while (std::getline(lines, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        value = line.substr(std::string("PRETTY_NAME=").size());
    }
    // A shell word: quoted in "..." (with \-escapes) or '...', or bare.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        std::string unquoted;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
            unquoted += value[i];
        }
        return unquoted;
    }
    return value;
}

std::string read_device_model(const std::string& system_root) {
    const std::string root = system_root.empty() || system_root.back() != '/' ? system_root + "/" : system_root;
    std::string model = clean_model_field(read_small_file(root + "sys/class/dmi/id/product_name"));
    std::string manufacturer = clean_model_field(read_small_file(root + "sys/class/dmi/id/sys_vendor"));
    // No DMI (containers, most ARM boards): what else Linux knows of the machine, from the
    // most to the least telling.
    if (model.empty()) model = clean_model_field(read_small_file(root + "proc/device-tree/model"));
    for (const char* os_release : {"etc/os-release", "usr/lib/os-release"}) {
        if (!model.empty()) break;
        model = clean_model_field(os_release_pretty_name(read_small_file(root + os_release)));
    }
    if (model.empty()) model = clean_model_field(read_small_file(root + "proc/sys/kernel/hostname"));
    return format_device_model(platform_name(), model, manufacturer);
}

std::string DeviceModelCache::get() {
    std::call_once(once_, [this] { model_ = read_device_model(system_root_); });
    return model_;
}

}  // namespace vandrel
