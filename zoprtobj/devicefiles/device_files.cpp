// Device file management. The resource-management module does the work; each operation
// hands its arguments to the module's function unchanged and returns its result as it
// came. The module reaches the printer through this object's (virtual) bidiQuery.

#include <zoprm/zoprm.hpp>
#include <zoprtobj/zo_prt_obj.hpp>

std::uint32_t ZoPrtObj::bidiDeviceFileListing(DEVICEID device) {
  return bidiResMgmtFileListing(*this, device);
}

std::uint32_t ZoPrtObj::bidiDeviceFormat(DEVICEID device) {
  return bidiResMgmtFormat(*this, device);
}

std::uint32_t ZoPrtObj::bidiDeviceDeleteFile(const IString& fileName, DEVICEID device) {
  return bidiResMgmtDeleteFile(*this, fileName, device);
}

std::uint32_t ZoPrtObj::bidiDeviceCopyFile(const IString& fileName, DEVICEID firstDevice,
                                           DEVICEID secondDevice, int option) {
  return bidiResMgmtCopyFile(*this, fileName, firstDevice, secondDevice, option);
}

std::uint32_t ZoPrtObj::bidiDeviceQueryAlert(std::uint32_t alertRef, std::uint32_t extra,
                                             void* buffer) {
  return bidiResMgmtQueryAlert(*this, alertRef, extra, buffer);
}

// The listing is text alone; the decoder gets no printer object.
std::uint32_t ZoPrtObj::parseDeviceDirectoryData(const char* listing,
                                                 DEVICEDIRECTORYDATA* directory) {
  return parseResMgmtDirectoryData(listing, directory);
}
