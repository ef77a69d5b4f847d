#pragma once
// ZOPRM: the resource-management module. It carries out the printer object's device
// file operations by exchanging its own commands through the object's bidiQuery.
// Placeholder until the resource-management work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include <cstdint>

#define ZOPRM_API __attribute__((visibility("default")))

ZOPRM_API std::uint32_t bidiResMgmtCopyFile(ZoPrtObj& printer, const IString& fileName,
                                            ZoPrtObj::DEVICEID firstDevice,
                                            ZoPrtObj::DEVICEID secondDevice, int option);
ZOPRM_API std::uint32_t bidiResMgmtDeleteFile(ZoPrtObj& printer, const IString& fileName,
                                              ZoPrtObj::DEVICEID device);
ZOPRM_API std::uint32_t bidiResMgmtFormat(ZoPrtObj& printer, ZoPrtObj::DEVICEID device);
ZOPRM_API std::uint32_t bidiResMgmtFileListing(ZoPrtObj& printer, ZoPrtObj::DEVICEID device);
ZOPRM_API std::uint32_t bidiResMgmtQueryAlert(ZoPrtObj& printer, std::uint32_t alertRef,
                                              std::uint32_t extra, void* buffer);
ZOPRM_API std::uint32_t parseResMgmtDirectoryData(const char* listing,
                                                  ZoPrtObj::DEVICEDIRECTORYDATA* directory);
