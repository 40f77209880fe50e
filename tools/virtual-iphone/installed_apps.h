// The apps installed on a virtual iPhone: what installation_proxy lists and springboardservices
// draws icons for, loaded from the profile's "apps" member (format in README.md), and the way the
// device pages its Browse answer.
#pragma once

#include "plist_node.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace vi {

struct InstalledApps {
    // One dictionary of attributes per app (CFBundleIdentifier, CFBundleDisplayName,
    // ApplicationType, StaticDiskUsage, …), in the order Browse sends them.
    std::vector<PlistNode> list;
    // Apps per BrowsingApplications message.
    int pageSize = 20;
    // Whether each Browse message carries Total (some systems leave it out).
    bool sendTotal = true;
    // A progress message without Status comes between the others of Browse and Install, as some
    // systems interleave one.
    bool statuslessProgress = false;
};

// Reads the profile's "apps" object: {"list": [ {attribute: plain JSON value…}… ], "generated": N,
// "pageSize": N, "total": bool, "statuslessProgress": bool}. Plain JSON values map to plist types
// (string, integer, real, bool, array, object → dict). "generated" adds N made-up user apps after the
// list. False with a reason in error on anything else.
bool loadInstalledApps(const nlohmann::json &member, InstalledApps &apps, std::string &error);

// The bundle identifier of an app dictionary; empty when it has none.
std::string bundleIdOf(plist_t app);

// A PNG icon for an app: 60×60 pixels in a colour of its own (from its bundle identifier), with a
// lighter band, so two apps' icons differ. Deterministic.
std::string iconPngFor(const std::string &bundleId);

} // namespace vi
