// Reading what the virtual usbmuxd stores for a device, as any host program would (libusbmuxd).
#include "virtual_iphone_fixture.h"

#include <plist/plist.h>
#include <usbmuxd.h>

#include <cstdlib>

namespace kelm::test {

std::string storedHostId(const std::string &udid)
{
    char *data = nullptr;
    uint32_t size = 0;
    if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) != 0 || !data) {
        std::free(data);
        return {};
    }
    plist_t record = nullptr;
    plist_from_memory(data, size, &record);
    std::free(data);
    std::string hostId;
    plist_t node = record ? plist_dict_get_item(record, "HostID") : nullptr;
    char *text = nullptr;
    if (node && plist_get_node_type(node) == PLIST_STRING)
        plist_get_string_val(node, &text);
    hostId = text ? text : "";
    std::free(text);
    plist_free(record);
    return hostId;
}

} // namespace kelm::test
