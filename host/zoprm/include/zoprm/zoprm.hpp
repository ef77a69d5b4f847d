#pragma once
// ZOPRM: the resource-management module. It carries out the printer object's device file
// operations (copy, delete, format, listing, device alert) by exchanging commands of its
// own through the object's bidiQuery, and decodes directory listings. It calls the object
// only through virtual operations, so it needs no symbol of the printer-object library.
//
// Devices (ZoPrtObj::DEVICEID): 1 RAM, 2 flash memory, 3 disk. A model of printer need not
// have all three; the printer answers "no such device" for one it lacks. The module passes
// a device number on unchanged and leaves that test to the printer.
//
// Listing a device takes three steps:
//   1. bidiResMgmtFileListing(printer, device) asks the printer to prepare the listing;
//      the printer keeps it as the device's alert;
//   2. bidiResMgmtQueryAlert(printer, device, bufferSize, buffer) fetches the alert's text
//      into the caller's buffer, NUL-terminated; ZOPRM_ALERT_BUFFER_SIZE bytes hold every
//      text that the module accepts, a smaller buffer may do for a short one;
//   3. parseResMgmtDirectoryData(buffer, &directory) decodes the text.
// Reading an alert does not consume it: a device's alert stays until its next listing,
// so a caller whose buffer was too small can ask again with a larger one. The alert is the
// device as it was when the listing was prepared.
//
// Copy: bidiResMgmtCopyFile(printer, name, from, to, option) copies the file `name` of the
// device `from` to the device `to` under the same name; `option` 0 fails when `to` already
// holds a file of that name, 1 replaces it. The two devices must differ (a file is never
// copied onto itself).
//
// File names: 1 to ZOPRM_MAX_FILE_NAME bytes, each a printable ASCII character other than
// the blank (0x21 to 0x7E), since the listing separates its fields by blanks and its lines
// by line feeds. The module refuses any other name before it sends anything.
//
// Result codes (unsigned 32-bit, 0 on success):
//   0                       done
//   8 ZOPRM_NO_MEMORY       no memory for a request or a decoded record
//   7101 ZOPRM_BAD_ARGUMENT a null pointer, or an alert buffer size of 0
//   7102 ZOPRM_BAD_FILE_NAME a file name outside the rules above
//   7103 ZOPRM_BAD_OPTION   a copy option other than 0 and 1
//   7104 ZOPRM_SAME_DEVICE  a copy whose two devices are the same
//   7105 ZOPRM_BAD_REPLY    the printer's reply is malformed (too short, a length that
//                           passes its end, a NUL inside the alert text, a text longer
//                           than ZOPRM_MAX_ALERT_TEXT)
//   7106 ZOPRM_BUFFER_TOO_SMALL the alert text and its NUL do not fit the caller's buffer
//   7107 ZOPRM_BAD_LISTING  the listing text does not follow the layout below
//   7111 ZOPRM_NO_SUCH_DEVICE the printer has no such device
//   7112 ZOPRM_NO_SUCH_FILE the device holds no file of that name
//   7113 ZOPRM_DEVICE_FULL  the target device has no room (space or directory entries)
//   7114 ZOPRM_FILE_EXISTS  the target holds a file of that name and option 0 was given
//   7115 ZOPRM_NO_ALERT     the device has no alert (no listing has been prepared)
//   7116 ZOPRM_REFUSED      the printer refused the request for another reason
// Every other non-zero code is the transport's (bidiQuery's), passed on unchanged.
//
// Commands, all through bidiQuery. Numbers are 32-bit, least significant byte first; a
// name travels as its length followed by its bytes, without a terminator.
//   0xA101 prepare listing  request: device                         reply: status
//   0xA102 delete file      request: device, name length, name      reply: status
//   0xA103 copy file        request: from, to, option, name length, name
//                                                                   reply: status
//   0xA104 format device    request: device                         reply: status
//   0xA105 device alert     request: device                         reply: status, then
//                           (status 0 only) text length, text bytes
// Reply status: 0 done, 1 no such device, 2 no such file, 3 device full, 4 file exists,
// 5 bad request, 6 no alert; any other value counts as a refusal (ZOPRM_REFUSED). Bytes
// after the fields that a reply must hold are ignored.
//
// Listing text: ASCII lines, each ended by a line feed (the last one too), fields
// separated by exactly one blank, nothing after the last line:
//   DEVICE <device name> <capacity> <free space>
//   FILE <size> <file name>          once per file, in the printer's order
//   END <number of FILE lines>
// Numbers are unsigned decimal, 1 to 10 digits, at most 4294967295; sizes are in bytes;
// the free space is at most the capacity. A device name follows the file-name rules with
// at most ZOPRM_MAX_DEVICE_NAME bytes. A text longer than ZOPRM_MAX_ALERT_TEXT bytes is
// refused without being read further.
//
// ZoPrtObj::DEVICEDIRECTORYDATA, as parseResMgmtDirectoryData fills it: deviceName (from
// the DEVICE line), capacity and freeSpace (bytes), files (name and size, in listing
// order). On success the record is replaced as a whole; on any failure it is left as it
// was.
//
// Threading: the module keeps no state; it may be called from any thread. Calls for one
// printer object follow that object's rules.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <zoprtobj/zo_prt_obj.hpp>

#define ZOPRM_API __attribute__((visibility("default")))

inline constexpr std::uint32_t ZOPRM_NO_MEMORY = 8;
inline constexpr std::uint32_t ZOPRM_BAD_ARGUMENT = 7101;
inline constexpr std::uint32_t ZOPRM_BAD_FILE_NAME = 7102;
inline constexpr std::uint32_t ZOPRM_BAD_OPTION = 7103;
inline constexpr std::uint32_t ZOPRM_SAME_DEVICE = 7104;
inline constexpr std::uint32_t ZOPRM_BAD_REPLY = 7105;
inline constexpr std::uint32_t ZOPRM_BUFFER_TOO_SMALL = 7106;
inline constexpr std::uint32_t ZOPRM_BAD_LISTING = 7107;
inline constexpr std::uint32_t ZOPRM_NO_SUCH_DEVICE = 7111;
inline constexpr std::uint32_t ZOPRM_NO_SUCH_FILE = 7112;
inline constexpr std::uint32_t ZOPRM_DEVICE_FULL = 7113;
inline constexpr std::uint32_t ZOPRM_FILE_EXISTS = 7114;
inline constexpr std::uint32_t ZOPRM_NO_ALERT = 7115;
inline constexpr std::uint32_t ZOPRM_REFUSED = 7116;

inline constexpr std::uint32_t ZOPRM_CMD_LIST = 0xA101;
inline constexpr std::uint32_t ZOPRM_CMD_DELETE = 0xA102;
inline constexpr std::uint32_t ZOPRM_CMD_COPY = 0xA103;
inline constexpr std::uint32_t ZOPRM_CMD_FORMAT = 0xA104;
inline constexpr std::uint32_t ZOPRM_CMD_ALERT = 0xA105;

inline constexpr int ZOPRM_COPY_KEEP = 0;     // fail when the target holds the name
inline constexpr int ZOPRM_COPY_REPLACE = 1;  // replace the target's file

inline constexpr std::size_t ZOPRM_MAX_FILE_NAME = 64;
inline constexpr std::size_t ZOPRM_MAX_DEVICE_NAME = 16;
inline constexpr std::size_t ZOPRM_MAX_ALERT_TEXT = 65535;
inline constexpr std::size_t ZOPRM_ALERT_BUFFER_SIZE = ZOPRM_MAX_ALERT_TEXT + 1;

// Why `name` cannot be a file name, or null when it can. Header-only, so that an
// application can check a name before it calls the printer object.
inline const char* zoprmFileNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > ZOPRM_MAX_FILE_NAME) return "the name is longer than 64 characters";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') return "the name holds a blank";
    if (byte < 0x21 || byte > 0x7E) return "the name holds a character other than printable ASCII";
  }
  return nullptr;
}

// A short text for one of the module's result codes, or null for 0 and for the
// transport's codes.
inline const char* zoprmResultText(std::uint32_t code) {
  switch (code) {
    case ZOPRM_NO_MEMORY:
      return "no memory";
    case ZOPRM_BAD_ARGUMENT:
      return "bad argument";
    case ZOPRM_BAD_FILE_NAME:
      return "bad file name";
    case ZOPRM_BAD_OPTION:
      return "bad copy option";
    case ZOPRM_SAME_DEVICE:
      return "source and target are the same device";
    case ZOPRM_BAD_REPLY:
      return "malformed reply from the printer";
    case ZOPRM_BUFFER_TOO_SMALL:
      return "buffer too small for the alert";
    case ZOPRM_BAD_LISTING:
      return "malformed directory listing";
    case ZOPRM_NO_SUCH_DEVICE:
      return "the printer has no such device";
    case ZOPRM_NO_SUCH_FILE:
      return "no such file on the device";
    case ZOPRM_DEVICE_FULL:
      return "the device is full";
    case ZOPRM_FILE_EXISTS:
      return "the file already exists on the target device";
    case ZOPRM_NO_ALERT:
      return "the device has no alert";
    case ZOPRM_REFUSED:
      return "the printer refused the request";
    default:
      return nullptr;
  }
}

ZOPRM_API std::uint32_t bidiResMgmtCopyFile(ZoPrtObj& printer, const IString& fileName,
                                            ZoPrtObj::DEVICEID firstDevice,
                                            ZoPrtObj::DEVICEID secondDevice, int option);
ZOPRM_API std::uint32_t bidiResMgmtDeleteFile(ZoPrtObj& printer, const IString& fileName,
                                              ZoPrtObj::DEVICEID device);
ZOPRM_API std::uint32_t bidiResMgmtFormat(ZoPrtObj& printer, ZoPrtObj::DEVICEID device);
ZOPRM_API std::uint32_t bidiResMgmtFileListing(ZoPrtObj& printer, ZoPrtObj::DEVICEID device);
// `alertRef` is the device whose alert is fetched, `extra` the size of `buffer` in bytes.
// After the arguments have passed their checks, the buffer holds an empty text on every
// failure.
ZOPRM_API std::uint32_t bidiResMgmtQueryAlert(ZoPrtObj& printer, std::uint32_t alertRef,
                                              std::uint32_t extra, void* buffer);
// `listing` must be NUL-terminated; it is read up to its NUL or up to
// ZOPRM_MAX_ALERT_TEXT + 1 bytes, whichever comes first.
ZOPRM_API std::uint32_t parseResMgmtDirectoryData(const char* listing,
                                                  ZoPrtObj::DEVICEDIRECTORYDATA* directory);
