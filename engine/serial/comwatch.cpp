// The identity of a port's device, for a program that waits for it to come
// back after it was pulled.
#include "engine/rs232.h"

#include "portmap/portmap.h"

#include <cstring>
#include <string>

int GetComDeviceId(int port, char *id, int size)
{
    if (!id || size <= 0)
        return RS232_BAD_PARAMETER;
    id[0] = '\0';
    const std::string identity = portmap::DeviceIdentity(port);
    if (identity.empty())
        return RS232_DEVICE_NOT_FOUND;
    if (identity.size() >= static_cast<size_t>(size))
        return RS232_BAD_PARAMETER;
    std::memcpy(id, identity.c_str(), identity.size() + 1);
    return static_cast<int>(identity.size());
}

int ComDevicePresent(int port, const char *id)
{
    return id && portmap::DevicePresent(port, id) ? 1 : 0;
}
