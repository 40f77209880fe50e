// Socket descriptor behind a libimobiledevice 1.3.0 client. The public API has no getter for the
// connection of a lockdown or AFC client, but both client structures start with the service
// connection, which starts with the idevice connection (src/lockdown.h, src/property_list_service.h,
// src/service.h, src/afc.h at 1.3.0; unchanged in 1.4.0). The same holds for every service client:
// diagnostics_relay, installation_proxy, notification_proxy, springboard services and house_arrest
// start with a property list service (src/diagnostics_relay.h, installation_proxy.h,
// notification_proxy.h, sbservices.h, house_arrest.h), mobilebackup2 with a device link service,
// which starts with a property list service (src/mobilebackup2.h, device_link_service.h). We need the
// descriptor only to shut it down (the device left, or a receive limit passed), so a call blocked in
// a 30 s receive returns at once, and the lockdown connection to read a GetValue reply before libplist
// sees it (frame_guard.h).
#pragma once

#include <libimobiledevice/afc.h>
#include <libimobiledevice/diagnostics_relay.h>
#include <libimobiledevice/house_arrest.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>
#include <libimobiledevice/notification_proxy.h>
#include <libimobiledevice/sbservices.h>

namespace amd {

// The descriptor, or -1 when it cannot be found.
int socketOfLockdown(lockdownd_client_t client);
// The device connection under a lockdown client (TLS included when the session enabled it), for
// receiving a reply frame ourselves; nullptr when there is none.
idevice_connection_t connectionOfLockdown(lockdownd_client_t client);
int socketOfAfc(afc_client_t client);
// Records the phone's iOS version in libimobiledevice 1.3.0's device object (struct idevice_private,
// src/idevice.h: udid, mux_id, conn_type, conn_data, then the int version, which only its own
// handshake helper sets). idevice_connection_enable_ssl caps TLS at 1.0 for a version below 10, and 0
// means unknown; with the version set, a session on a connection of this device object offers up to
// TLS 1.2 as libimobiledevice's own handshake would.
void setDeviceVersion(idevice_t device, int major, int minor, int patch);

// The descriptor of a device connection, or -1.
int socketOf(idevice_connection_t connection);

// The device connection under a service client (nullptr for a null client), for ServiceWatch
// (service_connection.h). One overload per client type, so a client is never walked by the wrong
// layout.
idevice_connection_t connectionOfService(afc_client_t client);
idevice_connection_t connectionOfService(diagnostics_relay_client_t client);
idevice_connection_t connectionOfService(instproxy_client_t client);
idevice_connection_t connectionOfService(np_client_t client);
idevice_connection_t connectionOfService(sbservices_client_t client);
idevice_connection_t connectionOfService(house_arrest_client_t client);
idevice_connection_t connectionOfService(mobilebackup2_client_t client);

} // namespace amd
