// The host's Bluetooth adapter through BlueZ on the system bus (sdbus-c++).
//
// `open` answers a radio only when the bus answers, org.bluez already owns
// its name (asked of the bus, so nothing is activated) and one of its
// adapters is powered, all within a short time-out; otherwise none, and the
// simulated radio stays. The bus's own thread hears BlueZ's signals
// (devices appearing, RSSI and advertising data changing, values notified)
// and hands plain copies to the main queue, where the radio keeps its
// picture of the objects and calls the delegates.
//
// BlueZ gives the advertisement's fields, not its bytes, so an
// advertisement's raw bytes are rebuilt from them. Attribute handles come
// from the object paths (".../service000a/char000b"). The peripheral role
// needs objects exported on the bus, which this backend does not do: adding
// services and advertising fail with an error the delegate hears.
#pragma once

#include "platform/bluetooth/BluetoothRadio.h"

#include <memory>
#include <string>

namespace pavo::bluetooth {

class BluezRadio;

// Probes the system bus (DBUS_SYSTEM_BUS_ADDRESS when set); none when no
// powered adapter answers within `timeoutMs`.
std::shared_ptr<Radio> openBluezRadio(int timeoutMs);

} // namespace pavo::bluetooth
