// The app package check: the archive's faults and the phone's rules, each in a sentence.
#include "apps/ipa_check.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using platform::archive::AppPackage;
using platform::archive::PackageFault;

namespace {

std::vector<long> versionParts(const std::string &text)
{
    std::vector<long> parts;
    const char *p = text.c_str();
    while (*p != '\0') {
        char *end = nullptr;
        parts.push_back(std::strtol(p, &end, 10));
        if (end == p || *end != '.')
            break;
        p = end + 1;
    }
    return parts;
}

std::string faultMessage(PackageFault fault)
{
    switch (fault) {
    case PackageFault::None:
        return {};
    case PackageFault::Unreadable:
        return "无法读取此文件,请检查文件是否存在、是否有读取权限";
    case PackageFault::Empty:
        return "此文件是空的(0 字节),不是应用安装包";
    case PackageFault::NotZip:
        return "此文件不是有效的IPA安装包:它不是zip压缩文件,或者文件已损坏、下载不完整";
    case PackageFault::NoPayload:
        return "此文件不是iOS应用安装包:压缩包里没有 Payload 文件夹";
    case PackageFault::NoInfoPlist:
        return "安装包里找不到应用的 Info.plist(Payload/应用名.app/Info.plist)";
    case PackageFault::BadInfoPlist:
        return "安装包里的 Info.plist 已损坏或无法读取";
    }
    return {};
}

} // namespace

bool VersionBelow(const std::string &a, const std::string &b)
{
    std::vector<long> x = versionParts(a), y = versionParts(b);
    const std::size_t n = std::max(x.size(), y.size());
    x.resize(n);
    y.resize(n);
    return x < y;
}

IpaCheck CheckIpaPackage(AppPackage package, const std::string &phoneVersion, const std::string &deviceClass)
{
    IpaCheck check;
    check.package = std::move(package);
    const AppPackage &p = check.package;
    if (p.fault != PackageFault::None) {
        check.message = faultMessage(p.fault);
        return check;
    }
    if (p.bundleId.empty()) {
        check.message = "安装包的 Info.plist 里没有应用标识(CFBundleIdentifier)";
        return check;
    }
    if (!p.minimumOsVersion.empty() && !phoneVersion.empty() && VersionBelow(phoneVersion, p.minimumOsVersion)) {
        check.message = "此应用需要 iOS " + p.minimumOsVersion + " 或更高版本,而手机的系统是 iOS " + phoneVersion +
                        ",请先升级手机系统";
        return check;
    }
    if (!p.deviceFamilies.empty() && !deviceClass.empty()) {
        const auto has = [&](int64_t family) {
            return std::find(p.deviceFamilies.begin(), p.deviceFamilies.end(), family) != p.deviceFamilies.end();
        };
        const bool fits = deviceClass == "iPad" ? (has(1) || has(2)) : has(1);
        if (!fits) {
            check.message = has(2) ? "此应用只支持iPad,不能安装到" + deviceClass + "上"
                                   : "此应用不支持这种设备(" + deviceClass + ")";
            return check;
        }
    }
    check.ok = true;
    return check;
}

IpaCheck CheckIpa(const std::string &path, const std::string &phoneVersion, const std::string &deviceClass)
{
    return CheckIpaPackage(platform::archive::readAppPackage(path), phoneVersion, deviceClass);
}
