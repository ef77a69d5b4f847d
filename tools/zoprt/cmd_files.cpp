// zoprt files: the files on the printer's storage devices.
//
//   zoprt files list DEVICE              the device's directory (--json as a record)
//   zoprt files delete DEVICE NAME
//   zoprt files copy NAME FROM TO        --replace overwrites a file of that name on TO
//   zoprt files format DEVICE            asks on a terminal; --yes skips the question
//
// DEVICE is ram, flash or disk. Names and devices are checked before the printer is
// attached, so a bad one sends nothing.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>
#include <zoprm/zoprm.hpp>

#include "commands.hpp"
#include "json_shapes.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

// Gives the files command four subcommands, which list, delete, copy and format on the printer's
// storage. Each callback hands its parsed arguments to a run function, which turns device names
// into ids, checks file names, and only then creates the Session that reaches the printer. Results
// of the changing calls go through checkFilesResult before success is reported, as JSON or as a
// sentence. Formatting also needs --yes or an answer on a terminal, obtained before the Session
// exists.
struct DeviceChoice {
  const char* name;
  ZoPrtObj::DEVICEID id;
};
// Serves both directions, from name to id and from id to label. The names must be lower case,
// since deviceFromName compares them with lowered input.
constexpr DeviceChoice kDevices[] = {
    {"ram", ZoPrtObj::deviceRam},
    {"flash", ZoPrtObj::deviceFlash},
    {"disk", ZoPrtObj::deviceDisk},
};

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Ignores case, so "Flash" and "FLASH" both give deviceFlash. An unknown name throws, so callers
// need not test the id they get.
ZoPrtObj::DEVICEID deviceFromName(const std::string& text) {
  for (const auto& device : kDevices)
    if (lower(text) == device.name) return device.id;
  throw UsageError("unknown device '" + visibleText(text) + "': choose ram, flash or disk");
}

std::string deviceLabel(ZoPrtObj::DEVICEID id) {
  for (const auto& device : kDevices)
    if (device.id == id) {
      // A copy, since the table is constant; "ram" becomes "RAM" for messages and JSON.
      std::string label = device.name;
      std::transform(label.begin(), label.end(), label.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return label;
    }
  // An id outside the table is shown as its number, so a label is never empty.
  return std::to_string(static_cast<std::uint32_t>(id));
}

void checkFileName(const std::string& name) {
  // A null pointer means that the name is usable; otherwise it points to the reason, which goes
  // into the message.
  if (const char* problem = zoprmFileNameProblem(name))
    throw UsageError("file name '" + visibleText(name) + "' cannot be used: " + problem +
                     " (names are 1 to 64 printable ASCII characters without blanks)");
}

// Asks on the error stream, so standard output stays free for the result. The answer is lowered
// first, so "Y" and "Yes" count; an empty line, end of input or anything else means no.
bool confirmOnTerminal(const std::string& question) {
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = lower(answer);
  return answer == "y" || answer == "yes";
}

struct ListArgs {
  std::string device;
};
struct DeleteArgs {
  std::string device;
  std::string name;
};
struct CopyArgs {
  std::string name;
  std::string from;
  std::string to;
  bool replace = false;
};
struct FormatArgs {
  std::string device;
  bool yes = false;
};

void runList(const SessionOptions& options, const ListArgs& args) {
  const ZoPrtObj::DEVICEID device = deviceFromName(args.device);
  const std::string label = deviceLabel(device);
  Session session(options);
  // Both output forms are made from this one record, so the text cannot show other figures than
  // the JSON.
  const Json out = filesListJson(session.printer(), device);
  if (options.json) {
    printJson(out);
    return;
  }
  const auto& files = out["files"];
  std::cout << out["device"].get<std::string>() << ": "
            << sizeText(out["capacity"].get<std::uint32_t>()) << " bytes, "
            << sizeText(out["free"].get<std::uint32_t>()) << " free, " << files.size()
            << (files.size() == 1 ? " file" : " files") << "\n";
  // setw holds for the next output only, so it is set again for each row to keep the sizes
  // right-aligned.
  for (const auto& file : files)
    std::cout << std::setw(15) << sizeText(file["size"].get<std::uint32_t>()) << "  "
              << file["name"].get<std::string>() << "\n";
}
void runDelete(const SessionOptions& options, const DeleteArgs& args) {
  const ZoPrtObj::DEVICEID device = deviceFromName(args.device);
  checkFileName(args.name);
  const std::string label = deviceLabel(device);
  Session session(options);
  // What follows reports success with a fixed result of 0, so it relies on checkFilesResult not
  // returning after a failed call. The last argument names file and device for its message.
  checkFilesResult("bidiDeviceDeleteFile",
                   session.printer().bidiDeviceDeleteFile(IString(args.name.c_str()), device),
                   args.name + " on " + label);
  if (options.json)
    printJson(
        {{"operation", "files delete"}, {"device", label}, {"name", args.name}, {"result", 0}});
  else
    std::cout << "Deleted " << args.name << " from " << label << ".\n";
}

void runCopy(const SessionOptions& options, const CopyArgs& args) {
  checkFileName(args.name);
  const ZoPrtObj::DEVICEID from = deviceFromName(args.from);
  const ZoPrtObj::DEVICEID to = deviceFromName(args.to);
  // Worded to fit both the failure message and the sentence "Copied ... from ... to ...".
  const std::string what = args.name + " from " + deviceLabel(from) + " to " + deviceLabel(to);
  Session session(options);
  // Without --replace the printer is told to keep a file of that name on TO; whether one exists is
  // not looked up here first.
  checkFilesResult(
      "bidiDeviceCopyFile",
      session.printer().bidiDeviceCopyFile(IString(args.name.c_str()), from, to,
                                           args.replace ? ZOPRM_COPY_REPLACE : ZOPRM_COPY_KEEP),
      what);
  // "replace" repeats the option as given; it does not tell whether a file was overwritten.
  if (options.json)
    printJson({{"operation", "files copy"},
               {"name", args.name},
               {"from", deviceLabel(from)},
               {"to", deviceLabel(to)},
               {"replace", args.replace},
               {"result", 0}});
  else
    std::cout << "Copied " << what << ".\n";
}

void runFormat(const SessionOptions& options, const FormatArgs& args) {
  const ZoPrtObj::DEVICEID device = deviceFromName(args.device);
  const std::string label = deviceLabel(device);
  // --yes skips the terminal test as well as the question, which is what lets a script format a
  // device.
  if (!args.yes) {
    // Input from a pipe or file is refused outright, so a stray "y" in it cannot confirm the
    // erasure.
    if (isatty(STDIN_FILENO) == 0)
      throw std::runtime_error("files format: not formatting " + label +
                               " without confirmation; run it on a terminal or add --yes");
    if (!confirmOnTerminal("Format " + label + " on " + options.port +
                           "? Every file on it is erased."))
      throw std::runtime_error("files format: not confirmed; " + label + " was not formatted");
  }
  // Created after the confirmation, so the printer is not held while the user thinks, and a
  // refusal sends it nothing.
  Session session(options);
  checkFilesResult("bidiDeviceFormat", session.printer().bidiDeviceFormat(device), label);
  if (options.json)
    printJson({{"operation", "files format"}, {"device", label}, {"result", 0}});
  else
    std::cout << "Formatted " << label << ".\n";
}

}  // namespace

void addFilesCommands(CLI::App& app, SessionOptions& options) {
  CLI::App* files = app.add_subcommand("files", "the files on the printer's storage devices");
  // Exactly one subcommand must follow; "zoprt files" alone is a parse error.
  files->require_subcommand(1);
  // Lets an option that files does not define be matched by the main command, so shared options
  // may also stand after the subcommand.
  files->fallthrough();

  // Shared with the callback, which runs after this function has returned; a local struct would be
  // gone by then. The other subcommands do the same.
  auto list = std::make_shared<ListArgs>();
  CLI::App* listCmd = files->add_subcommand("list", "list the files of a device");
  listCmd->add_option("DEVICE", list->device, "ram, flash or disk")->required();
  listCmd->fallthrough();
  listCmd->callback([&options, list] { runList(options, *list); });

  auto del = std::make_shared<DeleteArgs>();
  CLI::App* deleteCmd = files->add_subcommand("delete", "delete a file from a device");
  deleteCmd->add_option("DEVICE", del->device, "ram, flash or disk")->required();
  deleteCmd->add_option("NAME", del->name, "the file's name")->required();
  deleteCmd->fallthrough();
  deleteCmd->callback([&options, del] { runDelete(options, *del); });

  auto copy = std::make_shared<CopyArgs>();
  CLI::App* copyCmd = files->add_subcommand("copy", "copy a file from one device to another");
  // Positional arguments are filled in the order they are added, so swapping these lines would
  // change the command's syntax.
  copyCmd->add_option("NAME", copy->name, "the file's name")->required();
  copyCmd->add_option("FROM", copy->from, "the device that holds the file")->required();
  copyCmd->add_option("TO", copy->to, "the device to copy it to")->required();
  copyCmd->add_flag("--replace", copy->replace, "replace a file of that name on TO");
  copyCmd->fallthrough();
  copyCmd->callback([&options, copy] { runCopy(options, *copy); });

  auto format = std::make_shared<FormatArgs>();
  CLI::App* formatCmd = files->add_subcommand("format", "erase every file of a device");
  formatCmd->add_option("DEVICE", format->device, "ram, flash or disk")->required();
  formatCmd->add_flag("--yes", format->yes, "do not ask for confirmation");
  formatCmd->fallthrough();
  // options is held by reference, so the callback sees the values as parsed; it must outlive app's
  // parsing.
  formatCmd->callback([&options, format] { runFormat(options, *format); });
}

}  // namespace zoprt
