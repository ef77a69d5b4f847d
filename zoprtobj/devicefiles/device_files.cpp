// Device file management, forwarded to the resource-management module.
// Placeholder bodies until the device-file work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

std::uint32_t ZoPrtObj::bidiDeviceFileListing(DEVICEID) { return 1; }
std::uint32_t ZoPrtObj::bidiDeviceFormat(DEVICEID) { return 1; }
std::uint32_t ZoPrtObj::bidiDeviceDeleteFile(const IString&, DEVICEID) { return 1; }
std::uint32_t ZoPrtObj::bidiDeviceCopyFile(const IString&, DEVICEID, DEVICEID, int) { return 1; }
std::uint32_t ZoPrtObj::bidiDeviceQueryAlert(std::uint32_t, std::uint32_t, void*) { return 1; }
std::uint32_t ZoPrtObj::parseDeviceDirectoryData(const char*, DEVICEDIRECTORYDATA*) { return 1; }
