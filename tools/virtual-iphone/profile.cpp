// Loading device profiles from JSON files.
#include "profile.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include <fstream>
#include <sstream>

namespace vi {

bool validUdid(const std::string &udid)
{
    if (udid.empty() || udid.size() > 40 || udid.size() == 24)
        return false;
    for (char c : udid) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::vector<std::string> requestSelectors(const std::string &request, const std::string &domain,
                                          const std::string &key)
{
    std::vector<std::string> out;
    if (!domain.empty() && !key.empty())
        out.push_back(request + ":" + domain + ":" + key);
    else if (!key.empty())
        out.push_back(request + ":" + key);
    else if (!domain.empty())
        out.push_back(request + ":" + domain);
    out.push_back(request);
    return out;
}

static bool loadDomain(const nlohmann::json &members, std::map<std::string, PlistNode> &into, const std::string &where,
                       std::string &error)
{
    if (!members.is_object()) {
        error = where + " must be an object of key: typed value";
        return false;
    }
    for (const auto &[key, typed] : members.items()) {
        std::string why;
        PlistNode node = plistFromTypedJson(typed, why);
        if (!node) {
            error = where + "." + key + ": " + why;
            return false;
        }
        into[key] = std::move(node);
    }
    return true;
}

std::optional<Profile> loadProfile(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open profile " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = path + ": not a JSON object";
        return std::nullopt;
    }

    Profile p;
    std::optional<bool> sessionSsl, validatePair, trustDialog;
    std::optional<int> idleMs;
    std::optional<int> tlsMin;
    for (const auto &[member, v] : doc.items()) {
        if (member == "udid" && v.is_string())
            p.udid = v.get<std::string>();
        else if (member == "description" && v.is_string())
            p.description = v.get<std::string>();
        else if (member == "paired" && v.is_boolean())
            p.paired = v.get<bool>();
        else if (member == "trusted" && v.is_boolean())
            p.trusted = v.get<bool>();
        else if (member == "hostId" && v.is_string())
            p.hostId = v.get<std::string>();
        else if (member == "lenient" && v.is_boolean())
            p.lenient = v.get<bool>();
        else if (member == "sessionSsl" && v.is_boolean())
            sessionSsl = v.get<bool>();
        else if (member == "validatePair" && v.is_boolean())
            validatePair = v.get<bool>();
        else if (member == "trustDialog" && v.is_boolean())
            trustDialog = v.get<bool>();
        else if (member == "locked" && v.is_boolean())
            p.locked = v.get<bool>();
        else if (member == "idleTimeoutMs" && v.is_number_integer() && v.get<long long>() >= 0 &&
                 v.get<long long>() <= 3600000)
            idleMs = v.get<int>();
        else if (member == "tlsMinVersion" && v.is_string() && (v == "1.0" || v == "1.2"))
            tlsMin = v == "1.0" ? 10 : 12;
        else if (member == "backup" && v.is_object())
            p.backupSetup = v.dump();
        else if (member == "forgottenHost" && v.is_string() && (v == "InvalidHostID" || v == "closeTls"))
            p.forgottenHostClosesTls = v == "closeTls";
        else if (member == "deviceKey" && v.is_string())
            p.deviceKey = v.get<std::string>();
        else if (member == "values") {
            if (!loadDomain(v, p.values[""], "values", error)) {
                error = path + ": " + error;
                return std::nullopt;
            }
        } else if (member == "domains" && v.is_object()) {
            for (const auto &[domain, members] : v.items()) {
                if (domain.empty() || !loadDomain(members, p.values[domain], "domains." + domain, error)) {
                    error = path + ": " + (domain.empty() ? std::string("empty domain name") : error);
                    return std::nullopt;
                }
            }
        } else if (member == "ioregistry" && v.is_object()) {
            for (const auto &[entryName, members] : v.items()) {
                std::map<std::string, PlistNode> properties;
                if (entryName.empty() || !loadDomain(members, properties, "ioregistry." + entryName, error)) {
                    error = path + ": " + (entryName.empty() ? std::string("empty ioregistry entry name") : error);
                    return std::nullopt;
                }
                PlistNode entry(plist_new_dict());
                for (auto &[key, node] : properties)
                    plist_dict_set_item(entry.get(), key.c_str(), node.release());
                p.ioregistry[entryName] = std::move(entry);
            }
        } else if (member == "apps") {
            if (!loadInstalledApps(v, p.apps, error)) {
                error = path + ": " + error;
                return std::nullopt;
            }
        } else if (member == "errors" && v.is_object()) {
            for (const auto &[selector, name] : v.items()) {
                if (!name.is_string()) {
                    error = path + ": errors." + selector + " must be a string";
                    return std::nullopt;
                }
                p.errors[selector] = name.get<std::string>();
            }
        } else if (member == "delays" && v.is_object()) {
            for (const auto &[selector, ms] : v.items()) {
                if (!ms.is_number_integer() || ms.get<long long>() < 0 || ms.get<long long>() > 600000) {
                    error = path + ": delays." + selector + " must be milliseconds (0-600000)";
                    return std::nullopt;
                }
                p.delaysMs[selector] = ms.get<int>();
            }
        } else if (member == "media" || member == "appFolders") {
            const std::string dir = std::filesystem::path(path).parent_path().string();
            const bool ok = member == "media" ? loadMediaProfile(v, dir, p.media, error)
                                              : loadAppFolders(v, dir, p.appFolders, error);
            if (!ok) {
                error = path + ": " + error;
                return std::nullopt;
            }
        } else {
            error = path + ": unknown member or wrong kind: \"" + member + "\"";
            return std::nullopt;
        }
    }
    p.sessionSsl = sessionSsl.value_or(!p.lenient);
    p.validatePair = validatePair.value_or(p.lenient);
    p.trustDialog = trustDialog.value_or(!p.lenient);
    p.idleTimeoutMs = idleMs.value_or(p.lenient ? 0 : 10000);
    p.tlsMinVersion = tlsMin.value_or(p.lenient ? 10 : 12);
    p.checkHostCertificate = !p.lenient;
    p.sessionGuarded = !p.lenient;
    if (!validUdid(p.udid)) {
        error = path + ": udid missing or not 1-40 characters of [A-Za-z0-9-] (and not 24 long)";
        return std::nullopt;
    }
    if (p.hostId.empty()) {
        error = path + ": hostId is empty";
        return std::nullopt;
    }
    return p;
}

} // namespace vi
