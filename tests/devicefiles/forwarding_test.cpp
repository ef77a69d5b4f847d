// The printer object's device file operations hand everything to the resource-management
// module: each returns what the module's function returns for the same arguments and
// the same printer answer, and the module's exchanges run on this very object through
// its (overridable) bidiQuery.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#include <zoprm/zoprm.hpp>
#include <zoprtobj/zo_prt_obj.hpp>

#include "support/scripted_backend.hpp"

namespace {

using zotest::Bytes;
using zotest::ScriptedAnswer;

// An application's printer class: it records each bidiQuery made on it, with the object
// it was called on, and passes the query on to the port.
class RecordingPrinter : public ZoPrtObj {
 public:
  using ZoPrtObj::ZoPrtObj;
  // One recorded query. The request is a copy, because the caller's buffer need not outlive the
  // call; object is only compared by address and owns nothing.
  struct Call {
    const ZoPrtObj* object;
    std::uint32_t command;
    Bytes request;
  };
  // Records first and forwards second, so a query that then fails in transport is still counted.
  // The recorded bytes are exactly the requestLength bytes handed in.
  std::uint32_t bidiQuery(std::uint32_t command, void* request, std::uint32_t requestLength,
                          void** reply, std::uint32_t* replyLength) override {
    const auto* bytes = static_cast<const std::uint8_t*>(request);
    calls.push_back({this, command, Bytes(bytes, bytes + requestLength)});
    // The qualified name switches off virtual dispatch; a plain bidiQuery call would re-enter this
    // override without end.
    return ZoPrtObj::bidiQuery(command, request, requestLength, reply, replyLength);
  }
  std::vector<Call> calls;
};

// Packs each value as four little-endian bytes, so u32s({2, 11}) gives 02 00 00 00 0B 00 00 00.
Bytes u32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (auto v : values) zotest::appendU32le(out, v);
  return out;
}

// Appends the characters without a terminating zero or a length. The caller puts the length in the
// head, as with the 8 before LOGO.PCL.
Bytes withText(Bytes head, const std::string& text) {
  head.insert(head.end(), text.begin(), text.end());
  return head;
}

// A device value that the operations send on as it is: the cases using it expect a 9 in the
// request, so the refusal is left to the printer.
constexpr auto kUnknownDevice = static_cast<ZoPrtObj::DEVICEID>(9);

// One operation, called once through the object and once on the module directly. The
// alert buffer is part of the outcome, so each call writes into its own and reports it.
struct Operation {
  // Both callables take a ZoPrtObj reference, so the same RecordingPrinter serves either route and
  // virtual dispatch reaches its override. The request holds the exact bytes expected on the wire
  // and stays empty when the command is 0.
  const char* name;
  std::function<std::uint32_t(ZoPrtObj&, std::string& buffer)> viaObject;
  std::function<std::uint32_t(ZoPrtObj&, std::string& buffer)> viaModule;
  std::uint32_t command;  // 0: refused before anything is sent
  Bytes request;
};

// Runs an alert query on a fresh 64-byte buffer and turns what it left there into a string that
// can be compared. The X filling separates a buffer left alone, which reads as 64 X characters,
// from one that received an empty text.
std::uint32_t queryAlertInto(std::string& buffer,
                             const std::function<std::uint32_t(std::uint32_t, void*)>& query) {
  std::vector<char> bytes(64, 'X');
  const std::uint32_t result = query(static_cast<std::uint32_t>(bytes.size()), bytes.data());
  // strnlen stops at the buffer's end, so a buffer without a zero byte is not read past its 64
  // bytes.
  buffer.assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
  return result;
}

// The table pairs each object call with the module call that has the same arguments. Keep the two
// in step when changing a row, and update the expected request as well.
std::vector<Operation> operations() {
  using D = ZoPrtObj::DEVICEID;
  return {
      {"CopyFile",
       [](ZoPrtObj& p, std::string&) {
         // The request words are source 2, target 3, option 1 and name length 8, then the name.
         // Different source and target values make a swap of the devices visible.
         return p.bidiDeviceCopyFile("LOGO.PCL", ZoPrtObj::deviceFlash, ZoPrtObj::deviceDisk, 1);
       },
       [](ZoPrtObj& p, std::string&) {
         return bidiResMgmtCopyFile(p, "LOGO.PCL", ZoPrtObj::deviceFlash, ZoPrtObj::deviceDisk, 1);
       },
       ZOPRM_CMD_COPY, withText(u32s({2, 3, 1, 8}), "LOGO.PCL")},
      {"CopyFileKeepToUnknownDevice",
       [](ZoPrtObj& p, std::string&) {
         // Option 0 travels as the third word, between the target 9 and the name length 1.
         return p.bidiDeviceCopyFile("A", ZoPrtObj::deviceRam, kUnknownDevice, 0);
       },
       [](ZoPrtObj& p, std::string&) {
         return bidiResMgmtCopyFile(p, "A", ZoPrtObj::deviceRam, kUnknownDevice, 0);
       },
       ZOPRM_CMD_COPY, withText(u32s({1, 9, 0, 1}), "A")},
      {"CopyFileBadName",
       [](ZoPrtObj& p, std::string&) {
         // The space in the name makes the module refuse the copy locally, so no command or
         // request is expected.
         return p.bidiDeviceCopyFile("A B", ZoPrtObj::deviceRam, ZoPrtObj::deviceFlash, 0);
       },
       [](ZoPrtObj& p, std::string&) {
         return bidiResMgmtCopyFile(p, "A B", ZoPrtObj::deviceRam, ZoPrtObj::deviceFlash, 0);
       },
       0,
       {}},
      {"CopyFileBadOption",
       [](ZoPrtObj& p, std::string&) {
         // Options 0 and 1 are sent in the rows above, while 2 is refused before any exchange.
         return p.bidiDeviceCopyFile("A", ZoPrtObj::deviceRam, ZoPrtObj::deviceFlash, 2);
       },
       [](ZoPrtObj& p, std::string&) {
         return bidiResMgmtCopyFile(p, "A", ZoPrtObj::deviceRam, ZoPrtObj::deviceFlash, 2);
       },
       0,
       {}},
      {"CopyFileSameDevice",
       [](ZoPrtObj& p, std::string&) {
         // The same device as source and target is refused locally, even though the name and the
         // option are valid.
         return p.bidiDeviceCopyFile("A", ZoPrtObj::deviceRam, ZoPrtObj::deviceRam, 1);
       },
       [](ZoPrtObj& p, std::string&) {
         return bidiResMgmtCopyFile(p, "A", ZoPrtObj::deviceRam, ZoPrtObj::deviceRam, 1);
       },
       0,
       {}},
      {"DeleteFile",
       [](ZoPrtObj& p, std::string&) {
         // The request is the device, the name length 11 and the name.
         return p.bidiDeviceDeleteFile("INVOICE.FRM", ZoPrtObj::deviceFlash);
       },
       [](ZoPrtObj& p, std::string&) {
         return bidiResMgmtDeleteFile(p, "INVOICE.FRM", ZoPrtObj::deviceFlash);
       },
       ZOPRM_CMD_DELETE, withText(u32s({2, 11}), "INVOICE.FRM")},
      {"DeleteFileBadName",
       [](ZoPrtObj& p, std::string&) { return p.bidiDeviceDeleteFile("", ZoPrtObj::deviceRam); },
       [](ZoPrtObj& p, std::string&) { return bidiResMgmtDeleteFile(p, "", ZoPrtObj::deviceRam); },
       0,
       {}},
      {"Format", [](ZoPrtObj& p, std::string&) { return p.bidiDeviceFormat(ZoPrtObj::deviceDisk); },
       [](ZoPrtObj& p, std::string&) { return bidiResMgmtFormat(p, ZoPrtObj::deviceDisk); },
       ZOPRM_CMD_FORMAT, u32s({3})},
      {"FormatUnknownDevice",
       [](ZoPrtObj& p, std::string&) { return p.bidiDeviceFormat(kUnknownDevice); },
       [](ZoPrtObj& p, std::string&) { return bidiResMgmtFormat(p, kUnknownDevice); },
       ZOPRM_CMD_FORMAT, u32s({9})},
      {"FileListing",
       [](ZoPrtObj& p, std::string&) { return p.bidiDeviceFileListing(D(0x01020304)); },
       [](ZoPrtObj& p, std::string&) { return bidiResMgmtFileListing(p, D(0x01020304)); },
       ZOPRM_CMD_LIST, u32s({0x01020304})},
      {"QueryAlert",
       [](ZoPrtObj& p, std::string& buffer) {
         // The lambda captures by reference, which is fine because queryAlertInto calls it before
         // returning. The buffer size 64 is absent from the expected request, which carries only
         // the first argument.
         return queryAlertInto(buffer, [&](std::uint32_t size, void* out) {
           return p.bidiDeviceQueryAlert(0xA1B2C3D4, size, out);
         });
       },
       [](ZoPrtObj& p, std::string& buffer) {
         return queryAlertInto(buffer, [&](std::uint32_t size, void* out) {
           return bidiResMgmtQueryAlert(p, 0xA1B2C3D4, size, out);
         });
       },
       ZOPRM_CMD_ALERT, u32s({0xA1B2C3D4})},
      {"QueryAlertNullBuffer",
       [](ZoPrtObj& p, std::string&) { return p.bidiDeviceQueryAlert(2, 64, nullptr); },
       [](ZoPrtObj& p, std::string&) { return bidiResMgmtQueryAlert(p, 2, 64, nullptr); },
       0,
       {}},
  };
}

// One scripted outcome, either a reply block or a transport failure code, played back identically
// for both routes.
struct PrinterAnswer {
  const char* name;
  ScriptedAnswer answer;
};

// The first word of a reply is the status, and alert replies follow it with a text length and the
// text. The list also covers replies that are too short, a status outside the others and a length
// of 100 with only five bytes behind it.
std::vector<PrinterAnswer> answers() {
  const std::string text = "DEVICE RAM 10 10\nEND 0\n";
  return {
      {"Done", zotest::reply(u32s({0}))},
      {"DoneWithAlertText",
       zotest::reply(withText(u32s({0, static_cast<std::uint32_t>(text.size())}), text))},
      {"NoSuchDevice", zotest::reply(u32s({1}))},
      {"NoSuchFile", zotest::reply(u32s({2}))},
      {"DeviceFull", zotest::reply(u32s({3}))},
      {"FileExists", zotest::reply(u32s({4}))},
      {"BadRequest", zotest::reply(u32s({5}))},
      {"NoAlert", zotest::reply(u32s({6}))},
      {"UnknownStatus", zotest::reply(u32s({0x8000}))},
      {"ShortReply", zotest::reply({0, 0})},
      {"EmptyReply", zotest::reply({})},
      {"AlertLengthPastEnd", zotest::reply(withText(u32s({0, 100}), "short"))},
      {"TransportUnknownPort", zotest::failure(PRT_ERROR_UNKNOWN_PORT)},
      {"TransportFailure5", zotest::failure(5)},
      {"TransportUnknownCommand", zotest::failure(50001)},
  };
}

struct Case {
  Operation operation;
  PrinterAnswer answer;
};

// Test names and failure messages show the case's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.operation.name << "_" << c.answer.name; }

// Builds the full product, 12 operations by 15 answers, which makes 180 cases. Each case holds its
// own copies, so nothing refers to the temporary vectors after the return.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (const auto& op : operations())
    for (const auto& a : answers()) out.push_back({op, a});
  return out;
}

class ForwardingTest : public testing::TestWithParam<Case> {};

// Catches an operation that does its own work, drops or alters an argument, swaps the
// two devices, passes another object, bypasses the object's bidiQuery, or changes the
// module's result on the way back.
TEST_P(ForwardingTest, ReturnsWhatTheModuleReturnsWithArgumentsUnchanged) {
  const Case& c = GetParam();
  zotest::ScriptedPort port;
  RecordingPrinter printer(IString(port.server().c_str()), IString(port.port().c_str()),
                           ZoPrtObj::netAccessNone, 0);

  // The answer is queued before the call because the exchange happens inside it.
  port->push(c.answer.answer);
  std::string objectBuffer;
  const std::uint32_t viaObject = c.operation.viaObject(printer, objectBuffer);
  // Both records are copied here, since they are cleared before the module's turn.
  const auto objectCalls = printer.calls;
  const auto objectWire = port->requests();

  printer.calls.clear();
  port->clearRecord();
  // The same answer is queued again, so a difference in results can only come from the route
  // taken.
  port->push(c.answer.answer);
  std::string moduleBuffer;
  const std::uint32_t viaModule = c.operation.viaModule(printer, moduleBuffer);

  EXPECT_EQ(viaObject, viaModule);
  EXPECT_EQ(objectBuffer, moduleBuffer);
  ASSERT_EQ(objectCalls.size(), printer.calls.size());
  // A refused operation must leave no trace in the override or on the port, whatever answer was
  // queued. The nonzero check is needed because two routes that both returned 0 would also compare
  // equal.
  if (c.operation.command == 0) {
    EXPECT_TRUE(objectCalls.empty());
    EXPECT_TRUE(objectWire.empty());
    EXPECT_NE(viaObject, 0u);
    return;
  }
  // Fatal on purpose: the lines below index element 0.
  ASSERT_EQ(objectCalls.size(), 1u);
  // Compares addresses, so an operation that ran the exchange on a copy of the printer would fail
  // here.
  EXPECT_EQ(objectCalls[0].object, static_cast<const ZoPrtObj*>(&printer));
  EXPECT_EQ(objectCalls[0].command, c.operation.command);
  EXPECT_EQ(objectCalls[0].request, c.operation.request);
  // Checked apart from the recorded calls, because a query that bypassed the override would show
  // up only on the port.
  ASSERT_EQ(objectWire.size(), 1u);
  EXPECT_EQ(objectWire[0].command, c.operation.command);
  EXPECT_EQ(objectWire[0].request, c.operation.request);
}

// Joins the two names, for example CopyFile_NoSuchFile. The parts must be letters, digits or
// underscores and each pair unique, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(EveryOperationAndAnswer, ForwardingTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& tested) {
                           return std::string(tested.param.operation.name) + "_" +
                                  tested.param.answer.name;
                         });

// The forwarders must pass the module's codes through; a few spot values make sure the
// comparison above is not between two constants.
TEST(Forwarding, ResultsFollowThePrinterAnswer) {
  zotest::ScriptedPort port;
  ZoPrtObj printer(IString(port.server().c_str()), IString(port.port().c_str()),
                   ZoPrtObj::netAccessNone, 0);
  // Answers are used up in this order, so the four calls below must keep theirs: status 0, status
  // 2, status 3, then a transport failure whose code 1234 comes back unchanged.
  port->push({zotest::reply(u32s({0})), zotest::reply(u32s({2})), zotest::reply(u32s({3})),
              zotest::failure(1234)});
  EXPECT_EQ(printer.bidiDeviceFormat(ZoPrtObj::deviceRam), 0u);
  EXPECT_EQ(printer.bidiDeviceDeleteFile("X", ZoPrtObj::deviceRam), ZOPRM_NO_SUCH_FILE);
  EXPECT_EQ(printer.bidiDeviceCopyFile("X", ZoPrtObj::deviceRam, ZoPrtObj::deviceFlash, 0),
            ZOPRM_DEVICE_FULL);
  EXPECT_EQ(printer.bidiDeviceFileListing(ZoPrtObj::deviceRam), 1234u);
}

struct ListingCase {
  const char* name;
  const char* text;  // null: a null listing pointer
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ParseForwardingTest : public testing::TestWithParam<ListingCase> {};

// Catches a parse operation that queries the printer, changes the text, or decodes on
// its own with another outcome than the module's decoder.
TEST_P(ParseForwardingTest, DecodesTextAloneLikeTheModule) {
  zotest::ScriptedPort port;
  RecordingPrinter printer(IString(port.server().c_str()), IString(port.port().c_str()),
                           ZoPrtObj::netAccessNone, 0);
  ZoPrtObj::DEVICEDIRECTORYDATA viaObject;
  ZoPrtObj::DEVICEDIRECTORYDATA viaModule;
  // Both records start with the same old name, so the comparison also covers whether a failed
  // parse keeps or replaces it.
  viaObject.deviceName = viaModule.deviceName = "OLD";
  const std::uint32_t a = printer.parseDeviceDirectoryData(GetParam().text, &viaObject);
  const std::uint32_t b = parseResMgmtDirectoryData(GetParam().text, &viaModule);
  EXPECT_EQ(a, b);
  EXPECT_EQ(viaObject.deviceName, viaModule.deviceName);
  EXPECT_EQ(viaObject.capacity, viaModule.capacity);
  EXPECT_EQ(viaObject.freeSpace, viaModule.freeSpace);
  // Fatal, because the loop indexes both lists by the size of the first.
  ASSERT_EQ(viaObject.files.size(), viaModule.files.size());
  for (std::size_t i = 0; i < viaObject.files.size(); ++i) {
    EXPECT_EQ(viaObject.files[i].name, viaModule.files[i].name);
    EXPECT_EQ(viaObject.files[i].size, viaModule.files[i].size);
  }
  // Parsing works on the text alone, so neither the override nor the port may see a query.
  EXPECT_TRUE(printer.calls.empty());
  EXPECT_EQ(port->requestCount(), 0u);
}

// CountMismatch announces two files in its END line but lists one; Good lists the two it
// announces.
INSTANTIATE_TEST_SUITE_P(Listings, ParseForwardingTest,
                         testing::ValuesIn(std::vector<ListingCase>{
                             {"Good", "DEVICE FLASH 100 40\nFILE 50 LOGO.PCL\nFILE 10 A\nEND 2\n"},
                             {"Empty", ""},
                             {"CountMismatch", "DEVICE FLASH 100 40\nFILE 50 LOGO.PCL\nEND 2\n"},
                             {"NullText", nullptr},
                         }),
                         [](const testing::TestParamInfo<ListingCase>& tested) {
                           return tested.param.name;
                         });

TEST(ParseForwarding, NullRecordGivesTheModulesCode) {
  // A default-constructed printer is enough here, as decoding needs no server or port.
  ZoPrtObj printer;
  EXPECT_EQ(printer.parseDeviceDirectoryData("DEVICE RAM 1 1\nEND 0\n", nullptr),
            parseResMgmtDirectoryData("DEVICE RAM 1 1\nEND 0\n", nullptr));
}

}  // namespace
