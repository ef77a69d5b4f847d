#include "shapes.hpp"

#include <vector>

#include "../output.hpp"

namespace zoprt::serve {

Json suppliesJson(Printer& printer) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  const int result = printer.bidiQuerySuppliesStatus(&count, &list);
  const std::vector<ZoPrtObj::ZOPALERTDATA> records(list, list + (list != nullptr ? count : 0));
  ::operator delete(list);
  check("bidiQuerySuppliesStatus", static_cast<std::uint32_t>(result));
  // 6224 carries the supply's number * 256 + its level.
  Json out = Json::array();
  for (const auto& a : records)
    out.push_back(
        {{"alert", a.alertNumber}, {"supply", a.alertParam >> 8}, {"level", a.alertParam & 0xFF}});
  return out;
}

std::uint32_t deviceFromName(const std::string& name) {
  if (name == "ram") return ZoPrtObj::deviceRam;
  if (name == "flash") return ZoPrtObj::deviceFlash;
  if (name == "disk") return ZoPrtObj::deviceDisk;
  return 0;
}

}  // namespace zoprt::serve
