// Loading the virtual device's installed apps from its profile, and drawing their icons.
#include "installed_apps.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdint>
#include <cstdio>

namespace vi {
namespace {

// Plain JSON (no type tags: an app has many attributes and a profile may list many apps) to plist.
PlistNode plistFromPlainJson(const nlohmann::json &v, std::string &error)
{
    if (v.is_string())
        return PlistNode(plist_new_string(v.get<std::string>().c_str()));
    if (v.is_boolean())
        return PlistNode(plist_new_bool(v.get<bool>() ? 1 : 0));
    if (v.is_number_unsigned())
        return PlistNode(plist_new_uint(v.get<uint64_t>()));
    if (v.is_number_integer())
        return PlistNode(plist_new_uint(static_cast<uint64_t>(v.get<int64_t>())));
    if (v.is_number_float())
        return PlistNode(plist_new_real(v.get<double>()));
    if (v.is_array()) {
        PlistNode array(plist_new_array());
        for (const auto &item : v) {
            PlistNode node = plistFromPlainJson(item, error);
            if (!node)
                return {};
            plist_array_append_item(array.get(), node.release());
        }
        return array;
    }
    if (v.is_object()) {
        PlistNode dict(plist_new_dict());
        for (const auto &[key, item] : v.items()) {
            PlistNode node = plistFromPlainJson(item, error);
            if (!node)
                return {};
            plist_dict_set_item(dict.get(), key.c_str(), node.release());
        }
        return dict;
    }
    error = "null is not an app attribute value";
    return {};
}

void setString(plist_t dict, const char *key, const std::string &value)
{
    plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
}

// Names of made-up apps: Chinese, Latin, and a few with characters GBK lacks (Korean, an emoji),
// so lists and exports meet all of them.
const char *const kNameStems[] = {"记账本", "天气预报", "Notes Pro", "地铁通", "카카오맵", "健身打卡", "PhotoLab",
                                  "英语单词", "外卖🍜", "Reader", "小游戏", "扫描全能王"};

PlistNode generatedApp(int n)
{
    char id[64];
    std::snprintf(id, sizeof id, "com.example.generated.app%03d", n);
    char name[96];
    std::snprintf(name, sizeof name, "%s %03d", kNameStems[n % std::size(kNameStems)], n);
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d.%d", 1 + n % 9, n % 13, n % 7);
    char uuid[64];
    std::snprintf(uuid, sizeof uuid, "6F2A%04X-1B3C-4D5E-8F70-%012X", n, n * 7919);

    PlistNode app(plist_new_dict());
    plist_t d = app.get();
    setString(d, "CFBundleIdentifier", id);
    setString(d, "CFBundleDisplayName", name);
    setString(d, "CFBundleName", name);
    setString(d, "CFBundleExecutable", "App" + std::to_string(n));
    setString(d, "CFBundleShortVersionString", version);
    setString(d, "CFBundleVersion", std::string(version) + "." + std::to_string(100 + n));
    setString(d, "CFBundlePackageType", "APPL");
    setString(d, "ApplicationType", "User");
    setString(d, "MinimumOSVersion", "13.0");
    setString(d, "SignerIdentity", "Apple iPhone OS Application Signing");
    setString(d, "Path", std::string("/private/var/containers/Bundle/Application/") + uuid + "/App" +
                             std::to_string(n) + ".app");
    setString(d, "Container", std::string("/private/var/mobile/Containers/Data/Application/") + uuid);
    plist_t families = plist_new_array();
    plist_array_append_item(families, plist_new_uint(1));
    plist_array_append_item(families, plist_new_uint(2));
    plist_dict_set_item(d, "UIDeviceFamily", families);
    // Sizes in bytes, spread over what phones show: tens to hundreds of MB of app, some data.
    plist_dict_set_item(d, "StaticDiskUsage", plist_new_uint(20000000ull + (static_cast<uint64_t>(n) * 7340033ull) % 400000000ull));
    plist_dict_set_item(d, "DynamicDiskUsage", plist_new_uint((static_cast<uint64_t>(n) * 15485863ull) % 900000000ull));
    plist_dict_set_item(d, "IsAppClip", plist_new_bool(0));
    return app;
}

void appendPngChunk(std::string &png, const char *type, const std::string &data)
{
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    be32(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
}

} // namespace

bool loadInstalledApps(const nlohmann::json &member, InstalledApps &apps, std::string &error)
{
    if (!member.is_object()) {
        error = "apps must be an object";
        return false;
    }
    int generated = 0;
    for (const auto &[key, v] : member.items()) {
        if (key == "list" && v.is_array()) {
            for (const auto &app : v) {
                if (!app.is_object() || !app.contains("CFBundleIdentifier") || !app["CFBundleIdentifier"].is_string()) {
                    error = "apps.list: every app is an object with a CFBundleIdentifier string";
                    return false;
                }
                PlistNode node = plistFromPlainJson(app, error);
                if (!node)
                    return false;
                apps.list.push_back(std::move(node));
            }
        } else if (key == "generated" && v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 5000) {
            generated = v.get<int>();
        } else if (key == "pageSize" && v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 1000) {
            apps.pageSize = v.get<int>();
        } else if (key == "total" && v.is_boolean()) {
            apps.sendTotal = v.get<bool>();
        } else if (key == "statuslessProgress" && v.is_boolean()) {
            apps.statuslessProgress = v.get<bool>();
        } else {
            error = "apps: unknown member or wrong kind: \"" + key + "\"";
            return false;
        }
    }
    for (int n = 1; n <= generated; ++n)
        apps.list.push_back(generatedApp(n));
    return true;
}

std::string bundleIdOf(plist_t app) { return dictString(app, "CFBundleIdentifier"); }

std::string iconPngFor(const std::string &bundleId)
{
    constexpr uint32_t kSide = 60;
    uint32_t hash = 2166136261u; // FNV-1a
    for (unsigned char c : bundleId)
        hash = (hash ^ c) * 16777619u;
    const uint8_t r = 40 + (hash & 0x7F), g = 40 + ((hash >> 8) & 0x7F), b = 40 + ((hash >> 16) & 0x7F);

    std::string raw; // filter byte 0, then RGB per pixel, per row
    raw.reserve((kSide * 3 + 1) * kSide);
    for (uint32_t y = 0; y < kSide; ++y) {
        raw.push_back('\0');
        for (uint32_t x = 0; x < kSide; ++x) {
            const bool band = x + y > kSide - 12 && x + y < kSide + 12;
            raw.push_back(static_cast<char>(band ? 255 - (255 - r) / 3 : r));
            raw.push_back(static_cast<char>(band ? 255 - (255 - g) / 3 : g));
            raw.push_back(static_cast<char>(band ? 255 - (255 - b) / 3 : b));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    for (uint32_t v : {kSide, kSide})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((v >> shift) & 0xFF));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, no filter, no interlace
    appendPngChunk(png, "IHDR", header);
    appendPngChunk(png, "IDAT", packed);
    appendPngChunk(png, "IEND", "");
    return png;
}

} // namespace vi
