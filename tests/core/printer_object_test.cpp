// The printer object: its constructors, factories, printer types, reset, held records and
// the order of its virtual operations.

#include <gtest/gtest.h>

#include <classlib/iwindow.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

#include "core_fixtures.hpp"
#include "support/alloc_injector.hpp"
#include "support/scripted_backend.hpp"

namespace {

using zotest::TestPrinter;

// Names for tests that look at no traffic; joined they read SRVPORT1. Tests that count requests
// take their names from a ScriptedPort instead.
const IString kServer("SRV");
const IString kPort("PORT1");

// Fills every member with a value that no constructor or reset gives.
void fillEverything(TestPrinter& p) {
  // The members are written directly, without going through any operation under test. The server
  // and port names are not touched; they come from the constructor.
  p.caps.bidiEnabled = 1;
  p.caps.bidiLevel = 9;
  p.caps.capBit0 = 1;
  p.caps.protCnvPresent = 1;
  p.caps.ownProtCnv = 1;
  p.caps.capBit2 = 1;
  p.caps.capBit3 = 1;
  p.caps.protCnvInfo.cnvValue = 0x77;
  p.caps.protCnvInfo.cnvLevel = 8;
  p.caps.protCnvInfo.cnvTextA = IString("a");
  p.caps.protCnvInfo.cnvTextB = IString("b");
  p.caps.protCnvInfo.protocolName = IString("VUDARE");
  p.caps.protCnvInfo.cnvTextD = IString("d");
  p.panelData.columns = 40;
  p.panelData.rows = 2;
  p.panelData.text = IString("panel text");
  p.bidiInitialized = 1;
  p.virtualPortUsed = 6;
  p.reservedWord = 0x5151;
  // This also sets the protocol name to BIDI and the protocol kind to 1, which is why neither is
  // assigned here although later tests expect both.
  p.setPrinterType(0, 42);
  p.userData = 0x1234;
  p.setPrtQueryType(7);
  p.reservedByte = 3;
  p.netAccessLevel = ZoPrtObj::netAccessAdministrator;
  p.deviceCodeLevel = IString("1.2.3");
  p.portDescr = IString("described");
  p.networkAdapterAddress = IString("00:11:22");
  p.networkNickname = IString("nick");
  // Only a number to recognise after a copy or a reset; the tests compare the handle and post
  // nothing to it.
  p.notificationWindow = IWindowHandle(99);
}

// The final constructor argument decides whether the bidirectional initialisation runs. With 0 the
// object gets its panel size of 20 by 4 and query type 5, and leaves the protocol undecided.
TEST(Construction, WithPortAndNoInitialisation) {
  zotest::ScriptedPort port;
  TestPrinter p(IString(port.server().c_str()), IString(port.port().c_str()),
                ZoPrtObj::netAccessUser, 0);
  EXPECT_EQ(p.panelData.columns, 20u);
  EXPECT_EQ(p.panelData.rows, 4u);
  EXPECT_EQ(p.getPrtQueryType(), 5u);
  EXPECT_EQ(p.getNetAccessLevel(), ZoPrtObj::netAccessUser);
  EXPECT_EQ(p.bidiInitialized, 0u);
  EXPECT_EQ(p.protocolKind, 0);
  EXPECT_TRUE(p.protocolName.isEmpty());
  EXPECT_EQ(p.getServerPortName(), IString((port.server() + port.port()).c_str()));
  EXPECT_EQ(port->requestCount(), 0u);  // nothing is sent unless asked
}

// The joined text is stripped, not the two parts: " SRV" and "P 1 " give " SRVP 1 " and then "SRVP
// 1". The blank inside the port name survives.
TEST(Construction, ServerPortNameIsStripped) {
  TestPrinter p(IString(" SRV"), IString("P 1 "), ZoPrtObj::netAccessNone, 0);
  EXPECT_EQ(p.getServerPortName(), IString("SRVP 1"));
  EXPECT_EQ(p.getServerName(), IString(" SRV"));  // the names themselves stay as given
  EXPECT_EQ(p.getPortName(), IString("P 1 "));
}

TEST(Construction, WithPortAndInitialisationRunsItAndStillSetsThePanel) {
  zotest::ScriptedPort port;
  // The reply has to be queued before the object is built, because the constructor itself sends
  // the request.
  port->push(zotest::failure(5));  // the capabilities request fails
  TestPrinter p(IString(port.server().c_str()), IString(port.port().c_str()),
                ZoPrtObj::netAccessNone, 1);
  // An assertion rather than an expectation, since the next line indexes the first request. A
  // count of 1 also shows that nothing more is sent after the failure.
  ASSERT_EQ(port->requestCount(), 1u);
  EXPECT_EQ(port->requests()[0].command, 0x800Bu);
  // The flag is set although the only request failed, so it says that the initialisation has run,
  // not that it succeeded. The printer type stays at 0xFFFFFFFF, undetermined.
  EXPECT_EQ(p.bidiInitialized, 1u);
  EXPECT_EQ(p.panelData.columns, 20u);
  EXPECT_EQ(p.panelData.rows, 4u);
  EXPECT_EQ(p.printerType, 0xFFFFFFFFu);
}

// Unlike the other constructors tested here, this one leaves the panel at 0 by 0. The query type
// is 5 all the same.
TEST(Construction, Default) {
  TestPrinter p;
  EXPECT_EQ(p.panelData.columns, 0u);
  EXPECT_EQ(p.panelData.rows, 0u);
  EXPECT_TRUE(p.getServerName().isEmpty());
  EXPECT_TRUE(p.getPortName().isEmpty());
  EXPECT_TRUE(p.getServerPortName().isEmpty());
  EXPECT_EQ(p.getPrtQueryType(), 5u);
  EXPECT_FALSE(p.notificationWindow.isValid());
}

// The type comes first in this form and there is no initialisation argument. Type 1 brings
// protocol AUGBIDI with kind 2 at once, while the subtype stays at 0xFFFFFFFF because nobody has
// asked the printer.
TEST(Construction, WithPrinterTypeSetsTheProtocolAndNeverInitialises) {
  zotest::ScriptedPort port;
  TestPrinter p(1, IString(port.server().c_str()), IString(port.port().c_str()),
                ZoPrtObj::netAccessUser);
  EXPECT_EQ(p.printerType, 1u);
  EXPECT_EQ(p.printerSubtype, 0xFFFFFFFFu);
  EXPECT_EQ(p.protocolName, IString("AUGBIDI"));
  EXPECT_EQ(p.protocolKind, 2);
  EXPECT_EQ(p.panelData.columns, 20u);
  EXPECT_EQ(p.panelData.rows, 4u);
  EXPECT_EQ(p.bidiInitialized, 0u);
  EXPECT_EQ(port->requestCount(), 0u);
}

TEST(Construction, CopyTakesEverythingButThreeTexts) {
  // The source is filled after its construction, so every value compared below differs from what a
  // newly made object would hold. A member forgotten by the copy constructor then shows its
  // default.
  TestPrinter source(kServer, kPort, ZoPrtObj::netAccessNone, 0);
  fillEverything(source);
  TestPrinter copy(source);

  EXPECT_EQ(copy.caps.bidiEnabled, 1u);
  EXPECT_EQ(copy.caps.bidiLevel, 9);
  EXPECT_EQ(copy.caps.ownProtCnv, 1);
  EXPECT_EQ(copy.caps.capBit3, 1);
  EXPECT_EQ(copy.caps.protCnvInfo.cnvValue, 0x77u);
  EXPECT_EQ(copy.caps.protCnvInfo.protocolName, IString("VUDARE"));
  EXPECT_EQ(copy.caps.protCnvInfo.cnvTextD, IString("d"));
  EXPECT_EQ(copy.panelData.columns, 40u);
  EXPECT_EQ(copy.panelData.rows, 2u);
  EXPECT_EQ(copy.panelData.text, IString("panel text"));
  EXPECT_EQ(copy.bidiInitialized, 1u);
  EXPECT_EQ(copy.virtualPortUsed, 6);
  EXPECT_EQ(copy.reservedWord, 0x5151u);
  // Type 0 and subtype 42 come from the setPrinterType call in fillEverything, and so do the
  // protocol kind 1 and the name BIDI checked further down.
  EXPECT_EQ(copy.printerType, 0u);
  EXPECT_EQ(copy.printerSubtype, 42u);
  EXPECT_EQ(copy.userData, 0x1234u);
  EXPECT_EQ(copy.getPrtQueryType(), 7u);
  EXPECT_EQ(copy.reservedByte, 3);
  EXPECT_EQ(copy.protocolKind, 1);
  EXPECT_EQ(copy.protocolName, IString("BIDI"));
  EXPECT_EQ(copy.netAccessLevel, ZoPrtObj::netAccessAdministrator);
  EXPECT_EQ(copy.notificationWindow, IWindowHandle(99));
  EXPECT_EQ(copy.getPortName(), kPort);
  EXPECT_EQ(copy.getServerName(), kServer);
  EXPECT_EQ(copy.getServerPortName(), source.getServerPortName());
  EXPECT_EQ(copy.getPortDescr(), IString("described"));
  // The three texts that a copy does not take over.
  EXPECT_TRUE(copy.deviceCodeLevel.isEmpty());
  EXPECT_TRUE(copy.networkAdapterAddress.isEmpty());
  EXPECT_TRUE(copy.networkNickname.isEmpty());
}

struct FactoryCase {
  const char* name;
  friend void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.name; }
  std::uint32_t type;
  // Whether the factory is expected to return an object; false stands for a null result.
  bool made;
};

class TypeFactory : public ::testing::TestWithParam<FactoryCase> {};

// Only 0xFFFFFFFF, 0 and 1 are accepted; 5 is refused although setPrinterType knows it.
TEST_P(TypeFactory, AcceptsOnlyTheThreeTypes) {
  const FactoryCase& c = GetParam();
  std::unique_ptr<ZoPrtObj> p(newZoPrtObj(c.type, kServer, kPort, ZoPrtObj::netAccessUser));
  ASSERT_EQ(p != nullptr, c.made);
  // A refused type has no object to look at, so its case ends here.
  if (!p) return;
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  p->getPrinterType(&type, &subtype);
  EXPECT_EQ(type, c.type);
  // The factory is told the type but no subtype, so that stays undetermined.
  EXPECT_EQ(subtype, 0xFFFFFFFFu);
  EXPECT_EQ(p->getNetAccessLevel(), ZoPrtObj::netAccessUser);
  EXPECT_EQ(p->getServerPortName(), IString("SRVPORT1"));
}

// Values next to the accepted ones are included on purpose: 2 lies just above 1, and 0xFFFFFFFE
// just below the undetermined value. A test by range instead of by single values would let one of
// them through.
INSTANTIATE_TEST_SUITE_P(Types, TypeFactory,
                         ::testing::ValuesIn(std::vector<FactoryCase>{
                             {"Undetermined", 0xFFFFFFFF, true},
                             {"Bidi", 0, true},
                             {"AugBidi", 1, true},
                             {"Two", 2, false},
                             {"Five", 5, false},
                             {"Six", 6, false},
                             {"JustBelowUndetermined", 0xFFFFFFFE, false},
                         }),
                         zotest::CaseName());

TEST(TypeFactory, UndeterminedTypeHasNoProtocol) {
  std::unique_ptr<ZoPrtObj> p(newZoPrtObj(0xFFFFFFFF, kServer, kPort, ZoPrtObj::netAccessNone));
  ASSERT_NE(p, nullptr);
  // The copy is made into a TestPrinter, which lets the test read members that the factory's
  // result does not offer.
  const TestPrinter seen(*p);  // a copy keeps the protocol, which has no getter
  EXPECT_TRUE(seen.protocolName.isEmpty());
  EXPECT_EQ(seen.protocolKind, 0);
}

TEST(TypeFactory, NoMemoryGivesNull) {
  // Neither null nor an object, so a null afterwards must have come from the factory.
  ZoPrtObj* p = reinterpret_cast<ZoPrtObj*>(0x1);
  {
    // Index 0 makes the first allocation fail. The block limits the injection to the factory call,
    // so that the check below can allocate normally.
    zotest::FailAllocation fail(0);
    p = newZoPrtObj(0, kServer, kPort, ZoPrtObj::netAccessNone);
  }
  EXPECT_EQ(p, nullptr);
}

// Every allocation of both factories fails in turn: each gives null, never an exception,
// and leaks nothing (the leak checker of the sanitizer builds sees to that). Catches a
// factory that guards only the object's own allocation, not its texts'.
TEST(Factories, EveryFailedAllocationGivesNull) {
  if (!zotest::FailAllocation::available()) GTEST_SKIP() << "no allocation injection here";
  // Texts long enough to live on the heap, whatever the string's inline capacity.
  const IString server(std::string(64, 's').c_str());
  const IString port(std::string(64, 'p').c_str());
  TestPrinter source(server, port, ZoPrtObj::netAccessNone, 0);
  fillEverything(source);
  source.setPrinterType(0, 0);
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "printer type");
    std::size_t index = 0;
    // Each turn lets one more allocation succeed before the failure. The loop ends when the
    // injector no longer fires, which means the factory got through, and index then equals the
    // number of allocations it makes: with four of them, turns 0 to 3 fail and turn 4 succeeds.
    for (;; ++index) {
      SCOPED_TRACE(index);
      ZoPrtObj* made = reinterpret_cast<ZoPrtObj*>(0x1);
      bool fired = false;
      {
        zotest::FailAllocation fail(index);
        EXPECT_NO_THROW(made = copy ? newZoPrtObj(&source)
                                    : newZoPrtObj(0, server, port, ZoPrtObj::netAccessNone));
        // Read while the injector still exists; the decision on it is taken outside the block,
        // where allocations work again.
        fired = fail.fired();
      }
      // Takes ownership in both outcomes, so the object from the successful last turn is freed. A
      // null needs no care.
      std::unique_ptr<ZoPrtObj> owned(made);
      // Without a failure the factory has no excuse for a null. This check keeps a factory that
      // always returns null from passing.
      if (!fired) {
        EXPECT_NE(made, nullptr);
        break;
      }
      EXPECT_EQ(made, nullptr);
      if (made != nullptr) break;
    }
    // The object and at least its three heap texts were each failed once.
    EXPECT_GE(index, 4u);
  }
}

// Reports a printer type of its own choosing, to show that the copy factory asks
// through virtual dispatch.
class TypeReporter : public TestPrinter {
 public:
  using TestPrinter::TestPrinter;
  // Set by the test independently of the real printer type, which setPrinterType changes as usual.
  std::uint32_t reported = 0;
  void getPrinterType(std::uint32_t* type, std::uint32_t* subtype) const override {
    *type = reported;
    *subtype = 0;
  }
};

// The real type 1 would be accepted, so the first null can only come from the reported 3. The
// second half reports 0xFFFFFFFF, which the factory accepts, and shows that the source itself is
// no obstacle.
TEST(CopyFactory, RefusesSourcesOfOtherTypes) {
  TypeReporter source(kServer, kPort, ZoPrtObj::netAccessNone, 0);
  source.setPrinterType(1, 0);
  source.reported = 3;  // the real type is 1; the factory must believe the override
  EXPECT_EQ(newZoPrtObj(&source), nullptr);
  source.reported = 0xFFFFFFFF;
  std::unique_ptr<ZoPrtObj> copy(newZoPrtObj(&source));
  EXPECT_NE(copy, nullptr);
}

TEST(CopyFactory, CopyOfTypeOneLosesTheThreeTexts) {
  TestPrinter source(kServer, kPort, ZoPrtObj::netAccessNone, 0);
  fillEverything(source);
  // Replaces the type 0 and subtype 42 from fillEverything, so the 1 and 7 read at the end show
  // that the copy kept the source's own subtype and did not fall back to undetermined.
  source.setPrinterType(1, 7);
  std::unique_ptr<ZoPrtObj> copy(newZoPrtObj(&source));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->getNetworkNickname().isEmpty());
  EXPECT_TRUE(copy->getNetworkAdapterAddress().isEmpty());
  // The port description is the counter-check: it is a text as well, and the copy does keep it.
  EXPECT_EQ(copy->getPortDescr(), IString("described"));
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  copy->getPrinterType(&type, &subtype);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(subtype, 7u);
}

TEST(CopyFactory, NoMemoryGivesNull) {
  TestPrinter source(kServer, kPort, ZoPrtObj::netAccessNone, 0);
  source.setPrinterType(0, 0);
  ZoPrtObj* copy = reinterpret_cast<ZoPrtObj*>(0x1);
  {
    zotest::FailAllocation fail(0);
    copy = newZoPrtObj(&source);
  }
  EXPECT_EQ(copy, nullptr);
}

struct PrinterTypeCase {
  const char* name;
  friend void PrintTo(const PrinterTypeCase& c, std::ostream* os) { *os << c.name; }
  std::uint32_t type;
  // Empty for a type without a protocol; the kind beside it is then 0.
  const char* protocol;
  std::uint8_t kind;
};

class SetPrinterType : public ::testing::TestWithParam<PrinterTypeCase> {};

TEST_P(SetPrinterType, MapsTheTypeToAProtocol) {
  const PrinterTypeCase& c = GetParam();
  // The three earlier types leave BIDI, AUGBIDI and no protocol behind. Setting type 2 after type
  // 0, for instance, has to clear the name BIDI and bring the kind back from 1 to 0.
  for (std::uint32_t before : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(before);
    TestPrinter p(kServer, kPort, ZoPrtObj::netAccessNone, 0);
    p.setPrinterType(before, 1);  // a previous protocol must not survive
    p.setPrinterType(c.type, 0xABCD);
    EXPECT_EQ(p.printerType, c.type);
    EXPECT_EQ(p.printerSubtype, 0xABCDu);
    EXPECT_EQ(p.protocolName, IString(c.protocol));
    EXPECT_EQ(p.protocolKind, c.kind);
  }
}

// Type 5 shares the protocol of type 1 while 2, 3 and 4 between them have none, so the mapping
// goes by single values. The row with 0x10000 would turn into type 0 and give BIDI if the number
// were cut to 16 bits.
INSTANTIATE_TEST_SUITE_P(Types, SetPrinterType,
                         ::testing::ValuesIn(std::vector<PrinterTypeCase>{
                             {"Zero", 0, "BIDI", 1},
                             {"One", 1, "AUGBIDI", 2},
                             {"Five", 5, "AUGBIDI", 2},
                             {"Two", 2, "", 0},
                             {"Three", 3, "", 0},
                             {"Four", 4, "", 0},
                             {"Six", 6, "", 0},
                             {"Large", 0x10000, "", 0},
                             {"Undetermined", 0xFFFFFFFF, "", 0},
                         }),
                         zotest::CaseName());

// The object is filled first, because on a new one most of these members are zero anyway and a
// reset that did nothing could pass.
TEST(InitToZero, ZeroesItsListAndLeavesTheRest) {
  TestPrinter p(kServer, kPort, ZoPrtObj::netAccessNone, 0);
  fillEverything(p);
  p.initToZero();

  EXPECT_EQ(p.caps.bidiEnabled, 0u);
  EXPECT_EQ(p.caps.bidiLevel, 0);
  EXPECT_EQ(p.caps.capBit0, 0);
  EXPECT_EQ(p.caps.protCnvPresent, 0);
  EXPECT_EQ(p.caps.ownProtCnv, 0);
  EXPECT_EQ(p.caps.capBit2, 0);
  EXPECT_EQ(p.caps.capBit3, 0);
  EXPECT_EQ(p.panelData.columns, 0u);
  EXPECT_EQ(p.panelData.rows, 0u);
  EXPECT_EQ(p.bidiInitialized, 0u);
  EXPECT_EQ(p.virtualPortUsed, 0);
  EXPECT_EQ(p.userData, 0u);
  EXPECT_EQ(p.reservedByte, 0);
  EXPECT_EQ(p.protocolKind, 0);
  EXPECT_EQ(p.netAccessLevel, ZoPrtObj::netAccessNone);
  // The one text that the reset clears. The nickname and the device code level, which a copy drops
  // together with it, stay as they are here.
  EXPECT_TRUE(p.networkAdapterAddress.isEmpty());

  // Left alone: the converter description, the panel text, the types, the query type,
  // the reserved word, the window and every other text.
  EXPECT_EQ(p.caps.protCnvInfo.cnvValue, 0x77u);
  EXPECT_EQ(p.caps.protCnvInfo.cnvLevel, 8u);
  EXPECT_EQ(p.caps.protCnvInfo.protocolName, IString("VUDARE"));
  EXPECT_EQ(p.caps.protCnvInfo.cnvTextA, IString("a"));
  EXPECT_EQ(p.panelData.text, IString("panel text"));
  // The type stays although the protocol kind that belongs to it is now 0. Code that runs after a
  // reset must not derive one from the other.
  EXPECT_EQ(p.printerType, 0u);
  EXPECT_EQ(p.printerSubtype, 42u);
  EXPECT_EQ(p.getPrtQueryType(), 7u);
  EXPECT_EQ(p.reservedWord, 0x5151u);
  EXPECT_EQ(p.notificationWindow, IWindowHandle(99));
  EXPECT_EQ(p.protocolName, IString("BIDI"));  // beside a protocol kind of 0
  EXPECT_EQ(p.deviceCodeLevel, IString("1.2.3"));
  EXPECT_EQ(p.portDescr, IString("described"));
  EXPECT_EQ(p.networkNickname, IString("nick"));
  EXPECT_EQ(p.getPortName(), kPort);
  EXPECT_EQ(p.getServerName(), kServer);
  EXPECT_EQ(p.getServerPortName(), IString("SRVPORT1"));
}

TEST(Accessors, SetVirtualPortUsedReturnsTheValue) {
  TestPrinter p;
  // The setter hands back the value it was given, not the one it replaced, which was not 7 on a
  // new object.
  EXPECT_EQ(p.setVirtualPortUsed(7), 7);
  EXPECT_EQ(p.isVirtualPortUsed(), 7);
}

TEST(Accessors, TextGettersReturnTheMembersThemselves) {
  TestPrinter p;
  p.setNetworkNickname(IString("n"));
  // Equal addresses show that the getter returns a reference and makes no copy. A caller that
  // keeps the reference sees later changes and must not outlive the printer object.
  EXPECT_EQ(&p.getNetworkNickname(), &p.networkNickname);
  EXPECT_EQ(&p.getNetworkAdapterAddress(), &p.networkAdapterAddress);
  EXPECT_EQ(&p.getPortDescr(), &p.portDescr);
}

// The byte that holds the five one-bit members, right after bidiLevel.
std::uint8_t capabilityBitsByte(const ZoPrtObj::BIDICAPABILITIES& caps) {
  // A bit-field has no address, so the byte is reached from its neighbour. Reading an object
  // through a byte pointer is allowed whatever its type.
  return *(reinterpret_cast<const std::uint8_t*>(&caps.bidiLevel) + 1);
}

TEST(CapabilityRecord, BitsShareOneByteFromTheLeastSignificantBit) {
  using Caps = ZoPrtObj::BIDICAPABILITIES;
  // C++ has no pointer to a bit-field member, so each case brings a small function that sets its
  // bit. The lambdas capture nothing and therefore convert to plain function pointers.
  struct BitCase {
    void (*set)(Caps&);
    std::uint8_t value;
  };
  const BitCase cases[] = {
      {[](Caps& c) { c.capBit0 = 1; }, 0x01},    {[](Caps& c) { c.protCnvPresent = 1; }, 0x02},
      {[](Caps& c) { c.ownProtCnv = 1; }, 0x04}, {[](Caps& c) { c.capBit2 = 1; }, 0x08},
      {[](Caps& c) { c.capBit3 = 1; }, 0x10},
  };
  std::uint8_t all = 0;
  Caps every;
  for (const auto& c : cases) {
    // A new record for each case, so the byte shows this bit alone. The zero checked first proves
    // that a fresh record starts with all bits clear.
    Caps caps;
    EXPECT_EQ(capabilityBitsByte(caps), 0);
    c.set(caps);
    EXPECT_EQ(capabilityBitsByte(caps), c.value);
    // The second record collects the bits one after another. If two members shared a bit, the sum
    // 0x01 | 0x02 | 0x04 | 0x08 | 0x10 would not come out as 0x1F.
    c.set(every);
    all |= c.value;
  }
  EXPECT_EQ(capabilityBitsByte(every), all);  // 0x1F: the top three bits are never set
  // The level has to sit at byte 4, which puts the bits in byte 5. The distance is measured on a
  // real object because offsetof is not guaranteed for a class with members such as IString.
  Caps layout;
  EXPECT_EQ(
      reinterpret_cast<const char*>(&layout.bidiLevel) - reinterpret_cast<const char*>(&layout), 4);
}

TEST(CapabilityRecord, FreshRecordHasFourEmptyTexts) {
  ZoPrtObj::BIDICAPABILITIES caps;
  EXPECT_TRUE(caps.protCnvInfo.cnvTextA.isEmpty());
  EXPECT_TRUE(caps.protCnvInfo.cnvTextB.isEmpty());
  EXPECT_TRUE(caps.protCnvInfo.protocolName.isEmpty());
  EXPECT_TRUE(caps.protCnvInfo.cnvTextD.isEmpty());
}

TEST(CapabilityRecord, CopyCarriesTheTextsAndIsIndependent) {
  TestPrinter p(kServer, kPort, ZoPrtObj::netAccessNone, 0);
  fillEverything(p);
  ZoPrtObj::BIDICAPABILITIES copy;
  // getBidiCaps fills the caller's record and returns 1 when it has done so. Without that the
  // comparisons below would only see an empty record.
  ASSERT_EQ(p.getBidiCaps(&copy), 1);
  EXPECT_EQ(copy.protCnvInfo.cnvTextA, IString("a"));
  EXPECT_EQ(copy.protCnvInfo.cnvTextB, IString("b"));
  EXPECT_EQ(copy.protCnvInfo.protocolName, IString("VUDARE"));
  EXPECT_EQ(copy.protCnvInfo.cnvTextD, IString("d"));
  EXPECT_EQ(capabilityBitsByte(copy), 0x1F);
  // Changing the copy and then reading the printer would reveal a text buffer shared between the
  // two records.
  copy.protCnvInfo.cnvTextA = IString("changed");
  copy.capBit0 = 0;
  EXPECT_EQ(p.caps.protCnvInfo.cnvTextA, IString("a"));
  EXPECT_EQ(p.caps.capBit0, 1);
}

// On this ABI a pointer to a virtual member function holds 1 + the byte offset of its
// slot in the virtual table. The two destructor entries take slots 0 and 1.
template <typename Pmf>
std::ptrdiff_t slotOf(Pmf pmf) {
  // A pointer to a member function takes two machine words here: the function or slot, and an
  // adjustment of the object pointer. The size check below stops the build where that does not
  // hold.
  struct Raw {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Pmf) == sizeof(Raw));
  Raw raw;
  // A member function pointer cannot be cast to an integer, so its bytes are copied out.
  std::memcpy(&raw, &pmf, sizeof raw);
  if ((raw.pointer & 1) == 0) return -1;  // not virtual
  // With 8-byte pointers a stored 17 means offset 16 and so slot 2, the first one behind the two
  // destructor entries.
  return static_cast<std::ptrdiff_t>((raw.pointer - 1) / sizeof(void*));
}

struct Slot {
  const char* name;
  // The position in the virtual table counted from 0, or -1 for a function that is not virtual.
  std::ptrdiff_t slot;
};

// Takes the printed name and the slot from the same word, so a failure message cannot name the
// wrong operation.
#define ZO_SLOT(member) \
  Slot { #member, slotOf(&ZoPrtObj::member) }
// For overloaded names, where the address alone would be ambiguous. The cast picks the form that
// is meant to be in the table.
#define ZO_SLOT_OF(member, signature) \
  Slot { #member, slotOf(static_cast <signature>(&ZoPrtObj::member)) }

using AlertQuery = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);

// Code compiled against the class calls these operations by slot number, so the order of
// declaration is part of the interface. A virtual function inserted in the middle moves everything
// behind it, and each moved entry is reported; the first name printed marks the place.
TEST(VirtualTable, OperationsKeepTheirDeclaredSlots) {
  const Slot declared[] = {
      ZO_SLOT(getPrinterType),
      ZO_SLOT(getBidiCaps),
      ZO_SLOT(setPrtQueryType),
      ZO_SLOT(getPrtQueryType),
      ZO_SLOT(bidiQueryThreadFunc),
      ZO_SLOT(bidiInitialize),
      ZO_SLOT(bidiQueryCaps),
      ZO_SLOT(bidiGetProtCnvInfo),
      ZO_SLOT(bidiGetPrinterType),
      ZO_SLOT(bidiGetDeviceChars),
      ZO_SLOT(bidiGetPageCounts),
      ZO_SLOT(bidiGetStorageOptions),
      ZO_SLOT(bidiGetCodeLevels),
      ZO_SLOT(bidiGetPortDescr),
      ZO_SLOT(bidiGetInterpreters),
      ZO_SLOT_OF(bidiGetInputChars,
                 std::uint32_t(ZoPrtObj::*)(unsigned int*, ZoPrtObj::INPUTBIN**)),
      ZO_SLOT_OF(bidiGetOutputChars,
                 std::uint32_t(ZoPrtObj::*)(unsigned int*, ZoPrtObj::OUTPUTBIN**)),
      ZO_SLOT(bidiResetHostPageCount),
      ZO_SLOT(bidiPORPrinter),
      ZO_SLOT_OF(bidiQueryInputStatus, AlertQuery),
      ZO_SLOT_OF(bidiQueryOutputStatus, AlertQuery),
      ZO_SLOT_OF(bidiQueryPaperJams, AlertQuery),
      ZO_SLOT_OF(bidiQueryOperatorIV, AlertQuery),
      ZO_SLOT_OF(bidiQueryWarnings, AlertQuery),
      ZO_SLOT_OF(bidiQueryServiceReq, AlertQuery),
      ZO_SLOT_OF(bidiQueryConfigChg, AlertQuery),
      ZO_SLOT_OF(bidiQuerySupplies, AlertQuery),
      ZO_SLOT(bidiQueryDeviceStatus),
      ZO_SLOT(bidiQuerySuppliesStatus),
      ZO_SLOT(bidiROPQueryLock),
      ZO_SLOT(bidiROPSetLock),
      ZO_SLOT(bidiROPPushButton),
      ZO_SLOT(bidiROPQueryData),
      ZO_SLOT(bidiROPQueryAlert),
      ZO_SLOT(bidiROPReset),
      ZO_SLOT(bidiROPContinue),
      ZO_SLOT(bidiQuickSetupSend),
      ZO_SLOT(bidiQuickSetupReceive),
      ZO_SLOT(verifyQuickSetupFile),
      ZO_SLOT(bidiJSQueryAlert),
      ZO_SLOT(bidiDeviceFileListing),
      ZO_SLOT(bidiDeviceFormat),
      ZO_SLOT(bidiDeviceDeleteFile),
      ZO_SLOT(bidiDeviceCopyFile),
      ZO_SLOT(bidiDeviceQueryAlert),
      ZO_SLOT(parseDeviceDirectoryData),
      ZO_SLOT(bidiQuickSetupThreadFunc),
      ZO_SLOT(setUserData),
      ZO_SLOT(getUserData),
      ZO_SLOT(setVirtualPortUsed),
      ZO_SLOT(isVirtualPortUsed),
      ZO_SLOT(setNetworkAdapterAddress),
      ZO_SLOT(getNetworkAdapterAddress),
      ZO_SLOT(setNetworkNickname),
      ZO_SLOT(getNetworkNickname),
      ZO_SLOT(setNotificationWindow),
      ZO_SLOT(initToZero),
      ZO_SLOT(bidiQuery),
      ZO_SLOT(bidiSet),
      ZO_SLOT(bidiQuickSetupStart),
      ZO_SLOT(bidiSetOMVar),
      ZO_SLOT(bidiReadOMVar),
      ZO_SLOT(setPrinterType),
      ZO_SLOT(parseInputCharsByName),
      ZO_SLOT(parseInputCharsByID),
      ZO_SLOT(parseInputBinsByName),
      ZO_SLOT(parseInputBinsByID),
      ZO_SLOT(parseROPData),
      ZO_SLOT(parseJSData),
      ZO_SLOT(parseJSUserDefinedData),
      ZO_SLOT(parseAlertData),
  };
  constexpr std::ptrdiff_t kFirstAfterDestructor = 2;
  // The position in the list is the expected slot less two: getPrinterType at 0 belongs in slot 2,
  // getBidiCaps at 1 in slot 3. A new virtual operation therefore needs its entry here at the same
  // place as in the class.
  for (std::size_t i = 0; i < std::size(declared); ++i)
    EXPECT_EQ(declared[i].slot, kFirstAfterDestructor + static_cast<std::ptrdiff_t>(i))
        << declared[i].name << " has moved in the virtual table";
}

TEST(VirtualTable, TheOtherFormsAreNotVirtual) {
  // The overloads of the status and summary forms must stay out of the table, or every
  // slot after them would move.
  using StatusForm = int (ZoPrtObj::*)(void*);
  // The cast chooses the overload by its parameters, since the form with the same name that takes
  // a count and an array is virtual and would give a slot instead of -1.
  EXPECT_EQ(slotOf(static_cast<StatusForm>(&ZoPrtObj::bidiQuerySupplies)), -1);
  EXPECT_EQ(slotOf(static_cast<StatusForm>(&ZoPrtObj::bidiQueryInputStatus)), -1);
  EXPECT_EQ(slotOf(static_cast<int (ZoPrtObj::*)(void*, void*)>(&ZoPrtObj::bidiQueryOperatorIV)),
            -1);
  EXPECT_EQ(slotOf(static_cast<std::uint32_t (ZoPrtObj::*)(ZoPrtObj::INPUTCHARS**)>(
                &ZoPrtObj::bidiGetInputChars)),
            -1);
  // These two names are not overloaded, so no cast is needed. Making either virtual would add a
  // slot to the table.
  EXPECT_EQ(slotOf(&ZoPrtObj::addActiveAlertData), -1);
  EXPECT_EQ(slotOf(&ZoPrtObj::getPortName), -1);
}

}  // namespace
