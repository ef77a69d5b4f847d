#include <zoprm/zoprm.hpp>

std::uint32_t bidiResMgmtCopyFile(ZoPrtObj&, const IString&, ZoPrtObj::DEVICEID,
                                  ZoPrtObj::DEVICEID, int) {
  return 1;
}
std::uint32_t bidiResMgmtDeleteFile(ZoPrtObj&, const IString&, ZoPrtObj::DEVICEID) { return 1; }
std::uint32_t bidiResMgmtFormat(ZoPrtObj&, ZoPrtObj::DEVICEID) { return 1; }
std::uint32_t bidiResMgmtFileListing(ZoPrtObj&, ZoPrtObj::DEVICEID) { return 1; }
std::uint32_t bidiResMgmtQueryAlert(ZoPrtObj&, std::uint32_t, std::uint32_t, void*) { return 1; }
std::uint32_t parseResMgmtDirectoryData(const char*, ZoPrtObj::DEVICEDIRECTORYDATA*) { return 1; }
