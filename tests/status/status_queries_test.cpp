// The status category queries through the scripted backend: the exact requests, the
// alert-list forms on alert-list and device status replies, the status forms' flags and
// the operator-intervention bits, and the defined results of malformed replies.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "status_test_support.hpp"

namespace {

using namespace zostatus_test;
using zostatus_test::PrintTo;
using zotest::failure;
using zotest::reply;

// ---------------------------------------------------------------------------------------
// Requests

struct RequestCase {
  // The parameter names must be unique within the suite and made of letters, digits or
  // underscores, because gtest rejects anything else in a generated test name.
  const char* name;
  // Makes the one call under test on a fresh printer. Results of the call are dropped, because
  // these cases judge only what was sent.
  std::function<void(TestPrinter&)> call;
  std::uint32_t command;
  // The exact payload, compared byte for byte. An empty list means the command must go out with no
  // payload at all.
  Bytes request;
  // The query type in force during the exchange, not after it: a case that expects 2 here must
  // still leave the printer's own setting at 5.
  std::uint32_t queryType;
};

// Takes the list form as a member pointer, so one helper serves the nine list cases. The form's
// return code is ignored, and count and list start as an empty list, which is what takeList sees
// if the form adds nothing.
void alertList(TestPrinter& p, int (ZoPrtObj::*form)(unsigned int*, ZoPrtObj::ZOPALERTDATA**)) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  (p.*form)(&count, &list);
  takeList(list, count);
}

// Counterpart of alertList for the forms that fill one status record through a void pointer. The
// record lives only for the call, since the request is all these cases look at.
void statusForm(TestPrinter& p, int (ZoPrtObj::*form)(void*)) {
  ZoPrtObj::PRINTERSTATUS status;
  (p.*form)(&status);
}

using ListForm = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);
using StatusFormFn = int (ZoPrtObj::*)(void*);

// The list forms from 0x9006 to 0x900B send no payload and 0x900D sends a single zero byte. The
// 0x8015 cases send a four-byte selector, low byte first: 0x01 for input up to 0x80 for supplies,
// and 0x0100 for the page counts, written {0x00, 0x01, 0, 0}. Input and output use 0x8015 for
// their list forms too, while the operator-intervention status form shares 0x9007 with its list
// form. Only the service-request status form and the page counts expect query type 2.
const RequestCase kRequestCases[] = {
    {"PaperJamList",
     [](TestPrinter& p) { alertList(p, static_cast<ListForm>(&ZoPrtObj::bidiQueryPaperJams)); },
     0x9006,
     {},
     5},
    {"OperatorIVList",
     [](TestPrinter& p) { alertList(p, static_cast<ListForm>(&ZoPrtObj::bidiQueryOperatorIV)); },
     0x9007,
     {},
     5},
    {"WarningList",
     [](TestPrinter& p) { alertList(p, static_cast<ListForm>(&ZoPrtObj::bidiQueryWarnings)); },
     0x9008,
     {},
     5},
    {"ServiceRequestList",
     [](TestPrinter& p) { alertList(p, static_cast<ListForm>(&ZoPrtObj::bidiQueryServiceReq)); },
     0x9009,
     {},
     5},
    {"ConfigChangeList",
     [](TestPrinter& p) { alertList(p, static_cast<ListForm>(&ZoPrtObj::bidiQueryConfigChg)); },
     0x900A,
     {},
     5},
    {"SuppliesList",
     [](TestPrinter& p) { alertList(p, static_cast<ListForm>(&ZoPrtObj::bidiQuerySupplies)); },
     0x900B,
     {},
     5},
    {"SuppliesStatusList",
     [](TestPrinter& p) { alertList(p, &ZoPrtObj::bidiQuerySuppliesStatus); },
     0x900D,
     {0x00},
     5},
    {"InputList",
     [](TestPrinter& p) { alertList(p, static_cast<ListForm>(&ZoPrtObj::bidiQueryInputStatus)); },
     0x8015,
     {0x01, 0, 0, 0},
     5},
    {"OutputList",
     [](TestPrinter& p) { alertList(p, static_cast<ListForm>(&ZoPrtObj::bidiQueryOutputStatus)); },
     0x8015,
     {0x02, 0, 0, 0},
     5},
    {"InputStatus",
     [](TestPrinter& p) {
       statusForm(p, static_cast<StatusFormFn>(&ZoPrtObj::bidiQueryInputStatus));
     },
     0x8015,
     {0x01, 0, 0, 0},
     5},
    {"OutputStatus",
     [](TestPrinter& p) {
       statusForm(p, static_cast<StatusFormFn>(&ZoPrtObj::bidiQueryOutputStatus));
     },
     0x8015,
     {0x02, 0, 0, 0},
     5},
    {"PaperJamStatus",
     [](TestPrinter& p) {
       statusForm(p, static_cast<StatusFormFn>(&ZoPrtObj::bidiQueryPaperJams));
     },
     0x8015,
     {0x04, 0, 0, 0},
     5},
    {"WarningStatus",
     [](TestPrinter& p) { statusForm(p, static_cast<StatusFormFn>(&ZoPrtObj::bidiQueryWarnings)); },
     0x8015,
     {0x10, 0, 0, 0},
     5},
    {"ServiceRequestStatus",
     [](TestPrinter& p) {
       statusForm(p, static_cast<StatusFormFn>(&ZoPrtObj::bidiQueryServiceReq));
     },
     0x8015,
     {0x20, 0, 0, 0},
     2},
    {"ConfigChangeStatus",
     [](TestPrinter& p) {
       statusForm(p, static_cast<StatusFormFn>(&ZoPrtObj::bidiQueryConfigChg));
     },
     0x8015,
     {0x40, 0, 0, 0},
     5},
    {"SuppliesStatus",
     [](TestPrinter& p) { statusForm(p, static_cast<StatusFormFn>(&ZoPrtObj::bidiQuerySupplies)); },
     0x8015,
     {0x80, 0, 0, 0},
     5},
    {"OperatorIVStatus",
     [](TestPrinter& p) {
       // This form fills two records in one call, so its signature does not fit statusForm and the
       // case makes the call itself.
       ZoPrtObj::PRINTERSTATUS status;
       OPERATORIVFLAGS iv;
       p.bidiQueryOperatorIV(&status, &iv);
     },
     0x9007,
     {},
     5},
    {"DeviceStatus",
     [](TestPrinter& p) {
       ZoPrtObj::PRINTERSTATUS status;
       p.bidiQueryDeviceStatus(&status);
     },
     0x8015,
     {0, 0, 0, 0},
     5},
    {"PageCounts",
     [](TestPrinter& p) {
       // Starts as null so that the delete after the call does nothing if no block was handed back
       // for the empty reply.
       ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
       p.bidiGetPageCounts(&counts);
       ::operator delete(counts);
     },
     0x8015,
     {0x00, 0x01, 0, 0},
     2},
    {"ResetHostPageCount", [](TestPrinter& p) { p.bidiResetHostPageCount(); }, 0x9036, {}, 5},
    {"JobStatisticsAlert",
     [](TestPrinter& p) {
       ZoPrtObj::JSALERTDATA js;
       // Four different bytes in the identifier make the byte order visible: 0x12345678 must
       // travel as 78 56 34 12, and any swapped pair would show.
       p.bidiJSQueryAlert(0x12345678, &js);
     },
     0x801D,
     {0x78, 0x56, 0x34, 0x12},
     5},
};

class StatusRequests : public testing::TestWithParam<RequestCase> {};

// A wrong command, selector byte order, request length or query type fails its own case.
TEST_P(StatusRequests, SendsExactlyOneRequestWithTheseBytes) {
  const RequestCase& c = GetParam();
  zotest::ScriptedPort port;
  // The answer is a success with no bytes, so each form must also cope with an empty reply while
  // its request is being checked.
  port->setFallback(reply({}));
  TestPrinter printer(port);
  c.call(printer);
  auto requests = port->requests();
  // An assertion that stops the test, because the lines below index the first request and would
  // read past an empty vector if nothing had been sent.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, c.command);
  EXPECT_EQ(requests[0].request, c.request);
  EXPECT_EQ(requests[0].type, c.queryType);
  // Holds for the whole table, including ResetHostPageCount: the reset changes the printer but
  // still travels as a query.
  EXPECT_FALSE(requests[0].isSet);
  // The setting is read after the call, so a form that switches to type 2 for its exchange must
  // have put 5 back by now.
  EXPECT_EQ(printer.getPrtQueryType(), 5u);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, StatusRequests, testing::ValuesIn(kRequestCases), ByName());

// ---------------------------------------------------------------------------------------
// Alert-list forms

enum class List {
  // The order of these values is tied to the name array in nameOf, which is indexed by them. A
  // value added or moved here needs the same change there.
  PaperJams,
  OperatorIV,
  Warnings,
  ServiceReq,
  ConfigChg,
  Supplies,
  SuppliesStatus,
  Input,
  Output
};

const char* nameOf(List which) {
  const char* const names[] = {"PaperJams", "OperatorIV",     "Warnings", "ServiceReq", "ConfigChg",
                               "Supplies",  "SuppliesStatus", "Input",    "Output"};
  // No range check: a value without a name would read past the array.
  return names[static_cast<int>(which)];
}
// gtest finds this by argument-dependent lookup and prints the name in failure messages instead of
// a bare number.
void PrintTo(List which, std::ostream* out) { *out << nameOf(which); }

// The two-argument calls pick the list overloads; the same method names with a single record
// argument are the status forms used by callForm.
int callList(TestPrinter& p, List which, unsigned int* count, ZoPrtObj::ZOPALERTDATA** list) {
  switch (which) {
    case List::PaperJams:
      return p.bidiQueryPaperJams(count, list);
    case List::OperatorIV:
      return p.bidiQueryOperatorIV(count, list);
    case List::Warnings:
      return p.bidiQueryWarnings(count, list);
    case List::ServiceReq:
      return p.bidiQueryServiceReq(count, list);
    case List::ConfigChg:
      return p.bidiQueryConfigChg(count, list);
    case List::Supplies:
      return p.bidiQuerySupplies(count, list);
    case List::SuppliesStatus:
      return p.bidiQuerySuppliesStatus(count, list);
    case List::Input:
      return p.bidiQueryInputStatus(count, list);
    case List::Output:
      return p.bidiQueryOutputStatus(count, list);
  }
  // Reached only by a value the switch does not handle. The tests expect 0, 5 or -1, so -2 makes a
  // forgotten case fail instead of passing by chance.
  return -2;
}

struct ListCase {
  const char* name;
  List list;
  // The raw reply: an entry count, then for most lists entries of three code bytes, a length byte
  // and that many trailing bytes. In 02 | 03 06 FF 02 AA BB | 04 FF 01 00 the length 02 skips AA
  // BB, so the second entry starts at 04.
  Bytes reply;
  // Pairs of alert code and value, in the order the records must have in the list. Entries that
  // give no alert in the queried category are simply absent.
  AlertValues expected;
};

// Builds a device status reply whose input section starts at byte 3, right after the three summary
// bytes. Items are three bytes each, so 12 bytes give a count of 4. In the item 03 0D 80 the low
// three bits of 0D are state 5 and bit 3 is set, hence 6209 with 0x305 and then 6117 with 3. The
// count comes from an integer division, so the items must be whole; a wrong count has to be
// written out with deviceStatusReply.
Bytes inputItems(std::initializer_list<std::uint8_t> items) {
  Bytes section{static_cast<std::uint8_t>(items.size() / 3)};
  section.insert(section.end(), items);
  return deviceStatusReply(3, section);
}
// Same item size as the input section, but one byte further on, because an empty input section
// still takes up its count byte at 3. The state is again the low three bits: 0F counts as 7 and
// gives 6114, while 06 gives nothing.
Bytes outputItems(std::initializer_list<std::uint8_t> items) {
  Bytes section{static_cast<std::uint8_t>(items.size() / 3)};
  section.insert(section.end(), items);
  return deviceStatusReply(4, section);
}

// Damaged replies are expected to give the records that were complete before the damage, not an
// error. With two entries announced, a reply of 5 bytes (2 * 2 + 1) is the configuration changes'
// short form and collapses to one 6201, whereas 9 bytes are walked as normal entries.
// SuppliesStatus has fixed four-byte entries and joins the second and fourth byte: 05 06 07 08
// gives 0x0608. TrailingBytesPastEnd announces five trailing bytes where one is left, so that
// entry is dropped although its code is known.
const ListCase kListCases[] = {
    {"PaperJamsTwoEntries",
     List::PaperJams,
     {0x02, 0x01, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x01, 0x00},
     {{6104, 0}, {6182, 0}}},
    {"OperatorIVWithTrailingBytes",
     List::OperatorIV,
     {0x02, 0x03, 0x06, 0xFF, 0x02, 0xAA, 0xBB, 0x04, 0xFF, 0x01, 0x00},
     {{6119, 0}, {6103, 0}}},
    {"WarningsCategoryRules",
     List::Warnings,
     {0x02, 0x01, 0x23, 0x45, 0x00, 0x08, 0x02, 0x00, 0x00},
     {{6203, 0x23}, {6208, 0}}},
    {"ServiceRequests",
     List::ServiceReq,
     {0x02, 0x03, 0xFF, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00},
     {{6115, 0}}},
    {"SuppliesCategory",
     List::Supplies,
     {0x02, 0x08, 0x01, 0x01, 0x02, 0xAA, 0xBB, 0x08, 0x01, 0xFF, 0x00},
     {{6221, 1}, {6227, 1}}},
    {"SuppliesStatusValueByte",
     List::SuppliesStatus,
     {0x02, 0x03, 0x01, 0x01, 0x07, 0x05, 0x06, 0x07, 0x08},
     {{6224, 0x0107}, {6224, 0x0608}}},
    // Byte 0 of 0: an empty list, and the short-form test must not fire for n = 0.
    {"ZeroEntries", List::PaperJams, {0x00}, {}},
    {"ZeroEntriesConfigChg", List::ConfigChg, {0x00}, {}},
    {"ZeroEntriesWithTrailingJunk", List::Warnings, {0x00, 0x01, 0x02, 0x03, 0x04}, {}},
    {"EmptyReply", List::Supplies, {}, {}},
    // The short form: exactly 2n + 1 bytes stands for one 6201, whatever the bytes.
    {"ConfigChgShortForm", List::ConfigChg, {0x01, 0x09, 0xFF}, {{6201, 0}}},
    {"ConfigChgShortFormTwo", List::ConfigChg, {0x02, 0x01, 0xFF, 0x09, 0x00}, {{6201, 0}}},
    {"ConfigChgLongForm", List::ConfigChg, {0x01, 0x09, 0xFF, 0x01, 0x00}, {{6191, 0}}},
    {"ConfigChgLongFormRules",
     List::ConfigChg,
     {0x03, 0x01, 0xFF, 0x09, 0x00, 0x01, 0x07, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00},
     {{6198, 0}, {6193, 7}, {6201, 0}}},
    // The short-form length only applies to the configuration changes.
    {"OtherListsHaveNoShortForm", List::ServiceReq, {0x01, 0x03, 0xFF}, {}},
    // Counts larger than the reply and truncated entries (ASan: no read past the block).
    {"EntryCountLargerThanReply", List::ServiceReq, {0xFF, 0x03, 0xFF, 0x01, 0x00}, {{6115, 0}}},
    {"LastEntryTruncated",
     List::PaperJams,
     {0x02, 0x01, 0xFF, 0x01, 0x00, 0x02, 0xFF},
     {{6104, 0}}},
    {"TrailingBytesPastEnd",
     List::OperatorIV,
     {0x02, 0x03, 0x06, 0xFF, 0x00, 0x04, 0xFF, 0x01, 0x05, 0x00},
     {{6119, 0}}},
    {"OnlyTheCountByte", List::PaperJams, {0x03}, {}},
    {"SuppliesStatusCountLargerThanReply",
     List::SuppliesStatus,
     {0x04, 0x03, 0x01, 0x01, 0x07, 0x05, 0x06},
     {{6224, 0x0107}}},
    // Input items: 6113 for state 0 with the qualifier, else 6209 (source * 256 + state);
    // 6117 follows when bit 3 and the qualifier are both set.
    {"InputItems",
     List::Input,
     inputItems({0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x03, 0x0D, 0x80, 0x04, 0x0B, 0x00}),
     {{6113, 1}, {6209, 0x200}, {6209, 0x305}, {6117, 3}, {6209, 0x403}}},
    {"InputSecondConditionAtStateZero",
     List::Input,
     inputItems({0x05, 0x08, 0xFF}),
     {{6113, 5}, {6117, 5}}},
    {"InputEmptySection", List::Input, inputItems({}), {}},
    {"InputCountLargerThanReply",
     List::Input,
     deviceStatusReply(3, {0x09, 0x01, 0x00, 0x80, 0x02, 0x01}),
     {{6113, 1}}},
    {"InputReplyWithoutSection", List::Input, {0x00, 0x00, 0x00}, {}},
    // Output items: only state code 7 gives 6114.
    {"OutputItems",
     List::Output,
     outputItems({0x01, 0x07, 0x80, 0x02, 0x06, 0x00, 0x03, 0x0F, 0x00}),
     {{6114, 0}, {6114, 0}}},
    {"OutputCountLargerThanReply",
     List::Output,
     deviceStatusReply(4, {0x05, 0x01, 0x07, 0x00, 0x02}),
     {{6114, 0}}},
    {"OutputReplyWithoutSection", List::Output, {0x00, 0x00, 0x00, 0x00}, {}},
};

class AlertListForms : public testing::TestWithParam<ListCase> {};

TEST_P(AlertListForms, GiveTheRecordsOfTheReply) {
  const ListCase& c = GetParam();
  zotest::ScriptedPort port;
  port->push(reply(c.reply));
  TestPrinter printer(port);
  // Deliberately not zero: the form has to reset the count itself. If an empty reply left 99
  // standing, takeList would be told of 99 records that do not exist.
  unsigned int count = 99;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  // The result is 0 for malformed replies as well; only a failed exchange or a null pointer gives
  // another code.
  EXPECT_EQ(callList(printer, c.list, &count, &list), 0);
  EXPECT_EQ(takeList(list, count), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, AlertListForms, testing::ValuesIn(kListCases), ByName());

class AlertListFailure : public testing::TestWithParam<List> {};

// After a failed exchange the caller holds an empty list; its old block is not released
// by the call (the caller still owns it and releases it here).
TEST_P(AlertListFailure, ResetsTheCallersListAndPassesTheCodeOn) {
  zotest::ScriptedPort port;
  // The code 5 has to come back from the call unchanged, which tells a passed-on result apart from
  // the -1 of a refused argument.
  port->push(failure(5));
  TestPrinter printer(port);
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  // Gives the caller a list with a record in it before the call, so that the count of 0 and the
  // null list below prove a reset and not just untouched start values.
  printer.addActiveAlertData(&list, 1, 1, &count);
  // A second pointer to the block, needed because the call sets list to null. Without it the block
  // could no longer be released at the end.
  ZoPrtObj::ZOPALERTDATA* held = list;
  EXPECT_EQ(callList(printer, GetParam(), &count, &list), 5);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  ::operator delete(held);
}

// A null count or list is refused before anything is sent.
TEST_P(AlertListFailure, NullOutPointersAreRefused) {
  zotest::ScriptedPort port;
  TestPrinter printer(port);
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  // Each pointer is tested as null with the other one valid, so a check that covers only one of
  // them fails.
  EXPECT_EQ(callList(printer, GetParam(), nullptr, &list), -1);
  EXPECT_EQ(callList(printer, GetParam(), &count, nullptr), -1);
  // Looks at the port rather than at the result, since a form could return -1 and still have sent
  // its request.
  EXPECT_EQ(port->requestCount(), 0u);
}

// The names come from nameOf, because the parameters are plain enum values without a name field.
// They must stay distinct and free of spaces and punctuation, as gtest requires.
INSTANTIATE_TEST_SUITE_P(EveryList, AlertListFailure,
                         testing::Values(List::PaperJams, List::OperatorIV, List::Warnings,
                                         List::ServiceReq, List::ConfigChg, List::Supplies,
                                         List::SuppliesStatus, List::Input, List::Output),
                         [](const auto& param) { return std::string(nameOf(param.param)); });

// ---------------------------------------------------------------------------------------
// Status forms

enum class Form { PaperJams, Output, Input, ServiceReq, Warnings, Supplies, ConfigChg };

const char* nameOf(Form which) {
  // Must follow the order of Form, whose values index this array.
  const char* const names[] = {"PaperJams", "Output",   "Input",    "ServiceReq",
                               "Warnings",  "Supplies", "ConfigChg"};
  return names[static_cast<int>(which)];
}
void PrintTo(Form which, std::ostream* out) { *out << nameOf(which); }

// The single void pointer argument selects the status overloads. A null is passed on as it is,
// which NullRecordIsRefused relies on.
int callForm(TestPrinter& p, Form which, void* status) {
  switch (which) {
    case Form::PaperJams:
      return p.bidiQueryPaperJams(status);
    case Form::Output:
      return p.bidiQueryOutputStatus(status);
    case Form::Input:
      return p.bidiQueryInputStatus(status);
    case Form::ServiceReq:
      return p.bidiQueryServiceReq(status);
    case Form::Warnings:
      return p.bidiQueryWarnings(status);
    case Form::Supplies:
      return p.bidiQuerySupplies(status);
    case Form::ConfigChg:
      return p.bidiQueryConfigChg(status);
  }
  // As in callList, a code that no test expects, so an unhandled form cannot look like a success.
  return -2;
}

struct FormCase {
  const char* name;
  Form form;
  Bytes reply;
  std::uint16_t before;  // flag bits before the call
  // The whole flag word after the call, so a form that touches a flag outside its own group fails
  // too.
  std::uint16_t after;
};

// Starting with every bit set shows which flags a form clears; starting from 0 shows which it
// sets. The table uses both.
constexpr std::uint16_t kAll = 0xFFFF;
// The offsets in the table assume that the sections before the one under test are empty and take
// one count byte each: input at 3, output at 4, jams at 5, warnings at 7, service requests at 8,
// configuration changes at 9 and supplies at 10.
Bytes section(std::size_t offset, Bytes bytes) { return deviceStatusReply(offset, bytes); }
// The complement and the mask are computed as int, so the result is cast back to 16 bits. For
// example, allBut({9}) is 0xFDFF.
std::uint16_t allBut(std::initializer_list<unsigned> flags) {
  return static_cast<std::uint16_t>(kAll & ~flagsMask(flags));
}
// Clears first and sets afterwards, so a flag named in both lists ends up set. For allButPlus({2,
// 3, 4, 5, 6}, {4}) that is 0xFF83 and then 0xFF93.
std::uint16_t allButPlus(std::initializer_list<unsigned> cleared,
                         std::initializer_list<unsigned> set) {
  return static_cast<std::uint16_t>(allBut(cleared) | flagsMask(set));
}

// The section's count byte decides between clearing and leaving alone: if the reply holds it, the
// form clears its flags and then sets those the complete items call for; if not, the record stays
// as it was. In SuppliesSecondListFlagged the first count of 2 skips 8 bytes, the next byte is the
// second count, and its second six-byte item begins with 1, which sets flag 11. JamKindsTogether
// reads the items 1 0, 4 9 and 2 0, giving flags 3, 2 and 6.
const FormCase kFormCases[] = {
    // Paper jams: kinds 1 to 4 set flags 3, 6, 4, 2; any other kind flag 5. Flags 2 to 6
    // are cleared first, and no other flag changes.
    {"JamKind1", Form::PaperJams, section(5, {1, 1, 0}), 0, flagsMask({3})},
    {"JamKind2", Form::PaperJams, section(5, {1, 2, 0}), 0, flagsMask({6})},
    {"JamKind3", Form::PaperJams, section(5, {1, 3, 0}), 0, flagsMask({4})},
    {"JamKind4", Form::PaperJams, section(5, {1, 4, 0}), 0, flagsMask({2})},
    {"JamKind0", Form::PaperJams, section(5, {1, 0, 0}), 0, flagsMask({5})},
    {"JamKind5", Form::PaperJams, section(5, {1, 5, 0}), 0, flagsMask({5})},
    {"JamKind6", Form::PaperJams, section(5, {1, 6, 0}), 0, flagsMask({5})},
    {"JamKindsTogether", Form::PaperJams, section(5, {3, 1, 0, 4, 9, 2, 0}), 0,
     flagsMask({2, 3, 6})},
    {"JamEmptySectionClears", Form::PaperJams, section(5, {0}), kAll, allBut({2, 3, 4, 5, 6})},
    {"JamClearsThenSets", Form::PaperJams, section(5, {1, 3, 0}), kAll,
     allButPlus({2, 3, 4, 5, 6}, {4})},
    {"JamCountLargerThanReply", Form::PaperJams, section(5, {7, 2, 0, 1}), 0, flagsMask({6})},
    // Output: state code 7 sets flag 9.
    {"OutputState7", Form::Output, section(4, {2, 1, 6, 0, 2, 0x0F, 0}), 0, flagsMask({9})},
    {"OutputNoAlert", Form::Output, section(4, {1, 1, 6, 0}), kAll, allBut({9})},
    // Input: state 0 sets flag 7; otherwise bit 3 sets flags 7 and 12; the qualifier is
    // not looked at.
    {"InputState0", Form::Input, section(3, {1, 1, 0, 0}), 0, flagsMask({7})},
    {"InputState0WithBit3", Form::Input, section(3, {1, 1, 0x08, 0x80}), 0, flagsMask({7})},
    {"InputBit3", Form::Input, section(3, {1, 1, 0x0B, 0}), 0, flagsMask({7, 12})},
    {"InputNormal", Form::Input, section(3, {2, 1, 0x03, 0x80, 2, 0x01, 0}), kAll, allBut({7, 12})},
    // Service requests: a non-zero byte 0 sets flag 10.
    {"ServiceRequest", Form::ServiceReq, section(8, {2, 0, 1, 2, 3, 4, 5, 7, 0, 0, 0, 0, 0}), 0,
     flagsMask({10})},
    {"ServiceRequestNone", Form::ServiceReq, section(8, {1, 0, 1, 2, 3, 4, 5}), kAll, allBut({10})},
    // Warnings: byte 0 equal to 1 sets flag 11; any other value does not.
    {"WarningFlagged", Form::Warnings, section(7, {1, 1, 0, 0, 0, 0, 0}), 0, flagsMask({11})},
    {"WarningValue2", Form::Warnings, section(7, {1, 2, 0, 0, 0, 0, 0}), kAll, allBut({11})},
    // Supplies: the first list's 4-byte items are skipped (their byte 0 of 1 must not
    // count); the second list's byte 0 of 1 sets flag 11.
    {"SuppliesSecondListFlagged", Form::Supplies,
     section(10, {2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}), 0,
     flagsMask({11})},
    {"SuppliesFirstListSkipped", Form::Supplies, section(10, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}),
     kAll, allBut({11})},
    {"SuppliesEmptyLists", Form::Supplies, section(10, {0, 0}), kAll, allBut({11})},
    {"SuppliesFirstListTruncated", Form::Supplies, section(10, {3, 1, 1, 1, 1, 1}), kAll,
     allBut({11})},
    {"SuppliesSecondCountMissing", Form::Supplies, section(10, {1, 1, 1, 1, 1}), kAll,
     allBut({11})},
    // The configuration-change form records nothing.
    {"ConfigChgRecordsNothing", Form::ConfigChg, section(9, {1, 1, 2, 3, 4}), 0x1234, 0x1234},
    // A reply that does not reach the section's count byte leaves the record untouched.
    {"JamReplyWithoutSection", Form::PaperJams, {0x00, 0x00, 0x00, 0x00, 0x00}, kAll, kAll},
    {"OutputReplyWithoutSection", Form::Output, {0x00, 0x00}, 0x0200, 0x0200},
    {"InputReplyWithoutSection", Form::Input, {0x00, 0x00, 0x00}, 0x1080, 0x1080},
    {"ServiceReplyWithoutSection", Form::ServiceReq, Bytes(8, 0), kAll, kAll},
    {"WarningReplyWithoutSection", Form::Warnings, Bytes(7, 0), kAll, kAll},
    {"SuppliesReplyWithoutSection", Form::Supplies, Bytes(10, 0), kAll, kAll},
    {"EmptyReply", Form::PaperJams, {}, kAll, kAll},
};

class StatusForms : public testing::TestWithParam<FormCase> {};

TEST_P(StatusForms, WriteOnlyTheirFlags) {
  const FormCase& c = GetParam();
  zotest::ScriptedPort port;
  port->push(reply(c.reply));
  TestPrinter printer(port);
  // The record starts from the case's own bits, because the forms update an existing record and do
  // not rebuild it.
  ZoPrtObj::PRINTERSTATUS status = statusWithBits(c.before);
  EXPECT_EQ(callForm(printer, c.form, &status), 0);
  EXPECT_EQ(flagBits(status), c.after) << std::hex << "got 0x" << flagBits(status);
}

INSTANTIATE_TEST_SUITE_P(Replies, StatusForms, testing::ValuesIn(kFormCases), ByName());

class StatusFormFailure : public testing::TestWithParam<Form> {};

// The flags are cleared only once a reply is in hand: a failed exchange leaves every bit.
TEST_P(StatusFormFailure, FailedExchangeLeavesTheRecord) {
  zotest::ScriptedPort port;
  port->push(failure(5));
  TestPrinter printer(port);
  // A mix of set and clear bits, so that a stray clear and a stray set can both show.
  ZoPrtObj::PRINTERSTATUS status = statusWithBits(0xA5C3);
  EXPECT_EQ(callForm(printer, GetParam(), &status), 5);
  EXPECT_EQ(flagBits(status), 0xA5C3);
}

TEST_P(StatusFormFailure, NullRecordIsRefused) {
  zotest::ScriptedPort port;
  TestPrinter printer(port);
  EXPECT_EQ(callForm(printer, GetParam(), nullptr), -1);
  // The refusal has to come before the exchange, not after a reply has already been fetched.
  EXPECT_EQ(port->requestCount(), 0u);
}

// Lists every Form value by hand; a new form is not covered by the failure tests until it is added
// here as well.
INSTANTIATE_TEST_SUITE_P(EveryForm, StatusFormFailure,
                         testing::Values(Form::PaperJams, Form::Output, Form::Input,
                                         Form::ServiceReq, Form::Warnings, Form::Supplies,
                                         Form::ConfigChg),
                         [](const auto& param) { return std::string(nameOf(param.param)); });

// Warnings and supplies share flag 11: the form that ran last decides it.
TEST(StatusFormRules, WarningsAndSuppliesShareFlag11) {
  zotest::ScriptedPort port;
  // The replies are used up in the order they are pushed, so this order has to match the two calls
  // below: first a warning item whose byte 0 is 1, then two empty supplies lists.
  port->push(reply(section(7, {1, 1, 0, 0, 0, 0, 0})));
  port->push(reply(section(10, {0, 0})));
  TestPrinter printer(port);
  ZoPrtObj::PRINTERSTATUS status;
  printer.bidiQueryWarnings(&status);
  EXPECT_EQ(status.suppliesWarningFlag, 1u);
  printer.bidiQuerySupplies(&status);
  // The empty supplies section clears the flag that the warning had set, because the supplies form
  // starts by clearing flag 11 whoever set it.
  EXPECT_EQ(status.suppliesWarningFlag, 0u);
}

// The service-request form switches the query type to 2 for its exchange only.
TEST(StatusFormRules, ServiceRequestRestoresTheQueryType) {
  // Runs the exchange once with success and once with failure, since the query type has to be
  // restored on both paths.
  for (std::uint32_t result : {0u, 5u}) {
    zotest::ScriptedPort port;
    port->push(result == 0 ? reply(section(8, {0})) : failure(result));
    TestPrinter printer(port);
    // Neither the default 5 nor the temporary 2, so a form that always put back 5 instead of the
    // earlier value would fail.
    printer.setPrtQueryType(7);
    ZoPrtObj::PRINTERSTATUS status;
    EXPECT_EQ(printer.bidiQueryServiceReq(&status), static_cast<int>(result));
    // The at() call throws if no request was recorded, where plain indexing would be undefined.
    EXPECT_EQ(port->requests().at(0).type, 2u);
    EXPECT_EQ(printer.getPrtQueryType(), 7u);
  }
}

// ---------------------------------------------------------------------------------------
// The operator-intervention status form

struct IvCase {
  const char* name;
  // Uses the alert-list layout: a count, then entries of three code bytes, a length byte and that
  // many trailing bytes.
  Bytes reply;
  std::uint16_t after;             // flag bits; the record starts with every bit set
  std::array<std::uint8_t, 5> iv;  // the flag bytes start as all ones
};

// The form clears flags 0, 1 and 13 and all five flag bytes, then walks the entries. In
// KnownCodes, 03 06 FF sets bit 0x01 of byte 0 and 04 FF 01 sets flag 1. LastEntryUnknown ends
// with 07 07 07, so flag 13 stays set; the same entry in first place leaves it clear. In
// TruncatedEntryIgnored the unknown entry announces three trailing bytes but has one, so it does
// not count as the last entry and flag 13 is clear.
const IvCase kIvCases[] = {
    {"KnownCodes",
     {0x02, 0x03, 0x06, 0xFF, 0x00, 0x04, 0xFF, 0x01, 0x00},
     allButPlus({0, 13}, {1}),
     {0x01, 0, 0, 0, 0}},
    {"KnownCodesSwapped",
     {0x02, 0x04, 0xFF, 0x01, 0x00, 0x03, 0x06, 0xFF, 0x00},
     allButPlus({0, 13}, {1}),
     {0x01, 0, 0, 0, 0}},
    {"TrailingBytesSkipped",
     {0x02, 0x03, 0x06, 0xFF, 0x02, 0xAA, 0xBB, 0x04, 0xFF, 0x01, 0x00},
     allButPlus({0, 13}, {1}),
     {0x01, 0, 0, 0, 0}},
    // Flag 13 tells whether the last entry's code was unknown, not whether any was.
    {"LastEntryUnknown",
     {0x02, 0x03, 0x06, 0xFF, 0x00, 0x07, 0x07, 0x07, 0x00},
     allBut({0, 1}),
     {0x01, 0, 0, 0, 0}},
    {"UnknownThenKnown",
     {0x02, 0x07, 0x07, 0x07, 0x00, 0x03, 0x06, 0xFF, 0x00},
     allBut({0, 1, 13}),
     {0x01, 0, 0, 0, 0}},
    // Codes with an alert of their own in the category table but no bit here.
    {"AlertButNoBit", {0x01, 0x03, 0x0F, 0xFF, 0x00}, allBut({0, 1}), {0, 0, 0, 0, 0}},
    {"FlagZeroCodes",
     {0x02, 0x03, 0x01, 0x01, 0x00, 0x03, 0xFF, 0x01, 0x00},
     allBut({1, 13}),
     {0, 0, 0, 0, 0}},
    {"EveryIvByte",
     {0x05, 0x01, 0x04, 0xFF, 0x00, 0x01, 0x03, 0xFF, 0x00, 0x01, 0x01,
      0xFF, 0x00, 0x03, 0x10, 0xFF, 0x00, 0x08, 0x03, 0xFF, 0x00},
     allBut({0, 1, 13}),
     {0x04, 0x01, 0x04, 0x04, 0x20}},
    {"NoEntries", {0x00}, allBut({0, 1, 13}), {0, 0, 0, 0, 0}},
    // Counts larger than the reply, and entries cut short, stop the walk.
    {"CountLargerThanReply",
     {0x09, 0x04, 0xFF, 0x01, 0x00},
     allButPlus({0, 13}, {1}),
     {0, 0, 0, 0, 0}},
    {"TruncatedEntryIgnored",
     {0x02, 0x04, 0xFF, 0x01, 0x00, 0x07, 0x07, 0x07, 0x03, 0x00},
     allButPlus({0, 13}, {1}),
     {0, 0, 0, 0, 0}},
};

class OperatorIVStatus : public testing::TestWithParam<IvCase> {};

TEST_P(OperatorIVStatus, SetsBitsAndFlag13) {
  const IvCase& c = GetParam();
  zotest::ScriptedPort port;
  port->push(reply(c.reply));
  TestPrinter printer(port);
  ZoPrtObj::PRINTERSTATUS status = statusWithBits(kAll);
  OPERATORIVFLAGS iv;
  // All ones beforehand, so the zeros expected in the table show that the call clears the bytes
  // and does not only add bits.
  for (auto& b : iv.bytes) b = 0xFF;
  EXPECT_EQ(printer.bidiQueryOperatorIV(&status, &iv), 0);
  EXPECT_EQ(flagBits(status), c.after) << std::hex << "got 0x" << flagBits(status);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ((std::array<std::uint8_t, 5>{iv.bytes[0], iv.bytes[1], iv.bytes[2], iv.bytes[3],
                                         iv.bytes[4]}),
            c.iv);
}

INSTANTIATE_TEST_SUITE_P(Replies, OperatorIVStatus, testing::ValuesIn(kIvCases), ByName());

// Every code of the bit table sets its own bit and only that.
struct IvBitCase {
  // The three code bytes of the single entry sent. All three matter: 01 02 01 and 01 02 FF lead to
  // different places.
  std::uint8_t c0, c1, c2;
  int statusFlag;  // -1: a bit of the flag bytes
  // Index into the five flag bytes and the one bit expected there. Both are unused when statusFlag
  // names a flag, and stand as 0 in those rows.
  std::uint8_t byte, mask;
};

// Shows a failing case as its code, such as 03 06 FF, where gtest would otherwise dump the raw
// bytes of the struct. The text needs 9 characters with its end mark, so 16 are enough.
void PrintTo(const IvBitCase& c, std::ostream* out) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X", c.c0, c.c1, c.c2);
  *out << text;
}

// Codes go either to one bit of the flag bytes or to a status flag, not to both. Two codes share
// flag 0 (03 01 01 and 03 FF 01) and one gives flag 1 (04 FF 01).
const IvBitCase kIvBitCases[] = {
    {0x01, 0x01, 0xFF, -1, 2, 0x04}, {0x01, 0x02, 0x01, -1, 2, 0x80},
    {0x01, 0x02, 0xFF, -1, 1, 0x40}, {0x01, 0x03, 0xFF, -1, 1, 0x01},
    {0x01, 0x04, 0xFF, -1, 0, 0x04}, {0x01, 0x05, 0xFF, -1, 0, 0x08},
    {0x03, 0x01, 0x01, 0, 0, 0},     {0x03, 0x01, 0xFF, -1, 1, 0x80},
    {0x03, 0x02, 0xFF, -1, 0, 0x20}, {0x03, 0x03, 0xFF, -1, 1, 0x08},
    {0x03, 0x04, 0xFF, -1, 0, 0x02}, {0x03, 0x05, 0xFF, -1, 1, 0x10},
    {0x03, 0x06, 0xFF, -1, 0, 0x01}, {0x03, 0x07, 0xFF, -1, 1, 0x04},
    {0x03, 0x08, 0xFF, -1, 2, 0x10}, {0x03, 0x09, 0xFF, -1, 2, 0x02},
    {0x03, 0x0A, 0xFF, -1, 0, 0x80}, {0x03, 0x0B, 0xFF, -1, 2, 0x08},
    {0x03, 0x0C, 0xFF, -1, 0, 0x40}, {0x03, 0x0D, 0xFF, -1, 1, 0x20},
    {0x03, 0x10, 0xFF, -1, 3, 0x04}, {0x03, 0x11, 0xFF, -1, 4, 0x08},
    {0x03, 0x12, 0xFF, -1, 3, 0x40}, {0x03, 0x13, 0xFF, -1, 3, 0x08},
    {0x03, 0x16, 0xFF, -1, 2, 0x01}, {0x03, 0xFF, 0x01, 0, 0, 0},
    {0x04, 0x01, 0xFF, -1, 0, 0x10}, {0x04, 0x02, 0xFF, -1, 1, 0x02},
    {0x04, 0xFF, 0x01, 1, 0, 0},     {0x04, 0xFF, 0x02, -1, 4, 0x80},
    {0x04, 0xFF, 0x03, -1, 4, 0x02}, {0x04, 0xFF, 0x04, -1, 4, 0x40},
    {0x08, 0x03, 0xFF, -1, 4, 0x20}, {0x09, 0x01, 0xFF, -1, 2, 0x40},
    {0x09, 0x02, 0xFF, -1, 4, 0x04},
};

class OperatorIVBits : public testing::TestWithParam<IvBitCase> {};

TEST_P(OperatorIVBits, EachCodeSetsItsPlace) {
  const IvBitCase& c = GetParam();
  zotest::ScriptedPort port;
  // One entry without trailing bytes, so whatever is set afterwards must come from this code
  // alone.
  port->push(reply({0x01, c.c0, c.c1, c.c2, 0x00}));
  TestPrinter printer(port);
  ZoPrtObj::PRINTERSTATUS status;
  OPERATORIVFLAGS iv;
  ASSERT_EQ(printer.bidiQueryOperatorIV(&status, &iv), 0);
  std::array<std::uint8_t, 5> expectedIv{};
  // Stays 0 for the codes that go to the flag bytes. Since flag 13 is part of the comparison, this
  // also checks that the form took the code as known.
  std::uint16_t expectedFlags = 0;
  if (c.statusFlag >= 0) {
    expectedFlags = flagsMask({static_cast<unsigned>(c.statusFlag)});
  } else {
    // The other four bytes stay zero, so a bit set in the wrong byte fails as well as a missing
    // one.
    expectedIv[c.byte] = c.mask;
  }
  EXPECT_EQ(flagBits(status), expectedFlags);
  EXPECT_EQ((std::array<std::uint8_t, 5>{iv.bytes[0], iv.bytes[1], iv.bytes[2], iv.bytes[3],
                                         iv.bytes[4]}),
            expectedIv);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, OperatorIVBits, testing::ValuesIn(kIvBitCases),
                         [](const testing::TestParamInfo<IvBitCase>& param) {
                           char name[16];
                           // Written without spaces, unlike PrintTo, because gtest refuses them in
                           // names: 03 06 FF becomes Code0306FF, which fits with its end mark in
                           // 11 characters.
                           std::snprintf(name, sizeof name, "Code%02X%02X%02X", param.param.c0,
                                         param.param.c1, param.param.c2);
                           return std::string(name);
                         });

TEST(OperatorIVStatusForm, FailureOrEmptyReplyLeavesBothRecords) {
  // Two different ways to have nothing to read: a failed exchange returns 5 and a reply without
  // even a count byte returns 0. A reply with a count of 0 is another matter, as NoEntries shows:
  // that one clears the flags.
  for (const zotest::ScriptedAnswer& answer : {failure(5), reply({})}) {
    zotest::ScriptedPort port;
    port->push(answer);
    TestPrinter printer(port);
    ZoPrtObj::PRINTERSTATUS status = statusWithBits(kAll);
    OPERATORIVFLAGS iv;
    // Neither all zeros nor all ones, so both a clear and a fill of the bytes would be noticed.
    for (auto& b : iv.bytes) b = 0x5A;
    EXPECT_EQ(printer.bidiQueryOperatorIV(&status, &iv), static_cast<int>(answer.result));
    EXPECT_EQ(flagBits(status), kAll);
    for (auto b : iv.bytes) EXPECT_EQ(b, 0x5A);
  }
}

TEST(OperatorIVStatusForm, NullRecordsAreRefused) {
  zotest::ScriptedPort port;
  TestPrinter printer(port);
  ZoPrtObj::PRINTERSTATUS status;
  OPERATORIVFLAGS iv;
  // Each record is passed as null in turn while the other is valid, so both checks are needed to
  // pass.
  EXPECT_EQ(printer.bidiQueryOperatorIV(nullptr, &iv), -1);
  EXPECT_EQ(printer.bidiQueryOperatorIV(&status, nullptr), -1);
  EXPECT_EQ(port->requestCount(), 0u);
}

// The alert-list forms call parseAlertData through the object, so that a derived class
// that replaces the translation sees every walk.
TEST(AlertListDispatch, WalksThroughTheVirtualParser) {
  // Replaces the translation with one that counts and then hands on to the library, so the caller
  // still gets real records and the result can be checked too.
  struct Counting : TestPrinter {
    using TestPrinter::TestPrinter;
    // The override keyword turns a changed base signature into a compile error; without it this
    // method could silently stop being called and the count would stay 0.
    int parseAlertData(unsigned char* entries, const unsigned int entryCount,
                       const unsigned int category, ZOPALERTDATA** list,
                       unsigned int* count) override {
      ++calls;
      lastCategory = category;
      // The qualified name calls the base version directly. An unqualified call would go through
      // the virtual function and recurse into this method without end.
      return ZoPrtObj::parseAlertData(entries, entryCount, category, list, count);
    }
    int calls = 0;
    unsigned lastCategory = 0;
  };
  zotest::ScriptedPort port;
  // A single service-request entry, 03 FF 01 with no trailing bytes, which translates to 6115.
  port->push(reply({0x01, 0x03, 0xFF, 0x01, 0x00}));
  Counting printer(port);
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  EXPECT_EQ(printer.bidiQueryServiceReq(&count, &list), 0);
  EXPECT_EQ(printer.calls, 1);
  // The service-request form passes 6 as the category, so the override also sees which list is
  // being walked.
  EXPECT_EQ(printer.lastCategory, 6u);
  EXPECT_EQ(takeList(list, count), (AlertValues{{6115, 0}}));
}

}  // namespace
