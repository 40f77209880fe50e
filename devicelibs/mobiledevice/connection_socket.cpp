// Finds the socket descriptor of a lockdown or service client (see connection_socket.h for why and
// for the structure layout this relies on).
#include "connection_socket.h"

#include <libimobiledevice/libimobiledevice.h>

namespace amd {

namespace {

// Each level's first member is a pointer to the next level.
void *firstMember(const void *structure)
{
    return structure ? *static_cast<void *const *>(structure) : nullptr;
}

// A client whose first member is a property list service client (lockdown among them).
idevice_connection_t connectionOfPlistServiceClient(const void *client)
{
    void *plistService = firstMember(client); // <client>_private.parent
    void *service = firstMember(plistService); // property_list_service_client_private.parent
    return static_cast<idevice_connection_t>(firstMember(service)); // service_client_private.connection
}

int socketOfConnection(idevice_connection_t connection)
{
    int fd = -1;
    if (connection == nullptr || idevice_connection_get_fd(connection, &fd) != IDEVICE_E_SUCCESS)
        return -1;
    return fd;
}

// libimobiledevice 1.3.0's struct idevice_private (src/idevice.h), up to the member we write.
struct IdeviceLayout {
    char *udid;
    uint32_t muxId;
    int connectionType; // enum idevice_connection_type
    void *connectionData;
    int version; // DEVICE_VERSION(major, minor, patch)
};

} // namespace

void setDeviceVersion(idevice_t device, int major, int minor, int patch)
{
    if (device == nullptr)
        return;
    reinterpret_cast<IdeviceLayout *>(device)->version = ((major & 0xFF) << 16) | ((minor & 0xFF) << 8) | (patch & 0xFF);
}

idevice_connection_t connectionOfLockdown(lockdownd_client_t client) { return connectionOfPlistServiceClient(client); }

int socketOfLockdown(lockdownd_client_t client) { return socketOfConnection(connectionOfLockdown(client)); }

int socketOfAfc(afc_client_t client) { return socketOfConnection(connectionOfService(client)); }

int socketOf(idevice_connection_t connection) { return socketOfConnection(connection); }

idevice_connection_t connectionOfService(afc_client_t client)
{
    void *service = firstMember(client); // afc_client_private.parent
    return static_cast<idevice_connection_t>(firstMember(service));
}

idevice_connection_t connectionOfService(diagnostics_relay_client_t client) { return connectionOfPlistServiceClient(client); }
idevice_connection_t connectionOfService(instproxy_client_t client) { return connectionOfPlistServiceClient(client); }
idevice_connection_t connectionOfService(np_client_t client) { return connectionOfPlistServiceClient(client); }
idevice_connection_t connectionOfService(sbservices_client_t client) { return connectionOfPlistServiceClient(client); }
idevice_connection_t connectionOfService(house_arrest_client_t client) { return connectionOfPlistServiceClient(client); }

idevice_connection_t connectionOfService(mobilebackup2_client_t client)
{
    // mobilebackup2_client_private.parent is a device link client, whose first member is a property
    // list service client.
    return connectionOfPlistServiceClient(firstMember(client));
}

} // namespace amd
