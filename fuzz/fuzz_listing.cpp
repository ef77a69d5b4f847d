// Fuzz target: device file management. The input is decoded twice: as a directory
// listing's text (through the printer object's parse operation), and as the printer's
// reply to every command of the resource-management module, the device alert included.
// Whatever a listing decodes to must also keep the layout's promises.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zoprm/zoprm.hpp>

#include "fuzz_support.hpp"

namespace {

using zofuzz::require;

// A decoded listing keeps what the layout promises.
void checkDecoded(const ZoPrtObj::DEVICEDIRECTORYDATA& directory) {
  require(directory.freeSpace <= directory.capacity);
  require(!directory.deviceName.isEmpty() &&
          directory.deviceName.length() <= ZOPRM_MAX_DEVICE_NAME);
  for (const auto& file : directory.files)
    require(zoprmFileNameProblem(file.name.view()) == nullptr);
}

void parseText(ZoPrtObj& printer, const char* text) {
  ZoPrtObj::DEVICEDIRECTORYDATA directory;
  if (printer.parseDeviceDirectoryData(text, &directory) == 0) checkDecoded(directory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zofuzz::FuzzPort& port = zofuzz::FuzzPort::instance();
  zofuzz::FuzzPrinter printer = port.makePrinter();

  // The decoder takes NUL-terminated text; give it a terminated copy of the input.
  const std::string text(reinterpret_cast<const char*>(data), size);
  parseText(printer, text.c_str());

  port.answerWith(std::span<const std::uint8_t>(data, size));
  printer.bidiDeviceFileListing(ZoPrtObj::deviceFlash);
  printer.bidiDeviceFormat(ZoPrtObj::deviceRam);
  printer.bidiDeviceDeleteFile("LOGO.PCL", ZoPrtObj::deviceDisk);
  printer.bidiDeviceCopyFile("LOGO.PCL", ZoPrtObj::deviceFlash, ZoPrtObj::deviceRam,
                             ZOPRM_COPY_REPLACE);

  // A small buffer that ends where its block ends, so that a write past it is caught,
  // and one large enough for any alert; what arrives is decoded as a listing.
  for (std::size_t bufferSize : {std::size_t{16}, ZOPRM_ALERT_BUFFER_SIZE}) {
    std::vector<char> buffer(bufferSize);
    if (printer.bidiDeviceQueryAlert(ZoPrtObj::deviceFlash, static_cast<std::uint32_t>(bufferSize),
                                     buffer.data()) == 0)
      parseText(printer, buffer.data());
    require(std::memchr(buffer.data(), 0, bufferSize) != nullptr);
  }
  return 0;
}
