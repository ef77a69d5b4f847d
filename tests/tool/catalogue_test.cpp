// zoprt's catalogue against the library's translation tables: every alert number that the
// tables (and the input and output lists) can hand over has a message, and the names and
// meanings that the tool shows beside numbers are there.

#include "catalogue.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "status/alert_tables.hpp"

namespace {

namespace al = zo::alerts;
namespace cat = zoprt::catalogue;

// Every alert number that translate() gives for some code. The rules compare code bytes
// with a few fixed values only, so the bytes that occur in a row or a rule, and one byte
// that occurs nowhere, reach every outcome.
std::set<unsigned> producibleAlerts() {
  std::set<std::uint8_t> bytes = {0x00, 0x04, 0x05, 0x06, 0x42, 0xFE, 0xFF};
  auto addRows = [&](const auto& rows) {
    for (const auto& row : rows) bytes.insert({row.code.c0, row.code.c1, row.code.c2});
  };
  addRows(al::kPaperJamRows);
  addRows(al::kOperatorInterventionRows);
  addRows(al::kWarningRows);
  addRows(al::kServiceRequestRows);
  addRows(al::kConfigurationChangeRows);
  for (const auto& code : al::kWarningSupplyCodes) bytes.insert({code.c0, code.c1, code.c2});

  std::set<unsigned> numbers;
  for (unsigned category = 0; category <= 10; ++category)
    for (std::uint8_t c0 : bytes)
      for (std::uint8_t c1 : bytes)
        for (std::uint8_t c2 : bytes)
          if (auto alert = al::translate(category, {c0, c1, c2}, 0x07))
            numbers.insert(alert->number);
  // The numbers that the status queries add themselves.
  numbers.insert({al::kConfigurationChangeShortForm, 6113, 6114, 6117, 6209});
  return numbers;
}

TEST(Catalogue, EveryAlertTheLibraryCanGiveHasAMessage) {
  const std::set<unsigned> numbers = producibleAlerts();
  ASSERT_GT(numbers.size(), 70u);  // the walk reached the tables at all
  for (unsigned number : numbers) {
    const cat::AlertEntry* entry = cat::findAlert(number);
    ASSERT_NE(entry, nullptr) << "alert " << number << " has no message";
    EXPECT_FALSE(std::string(entry->message).empty()) << number;
  }
  // And the catalogue holds nothing that the library never gives.
  for (const cat::AlertEntry& entry : cat::alerts())
    EXPECT_EQ(numbers.count(entry.number), 1u) << "alert " << entry.number << " is never given";
}

// An alert whose table takes its parameter from the code says what the parameter is; one
// whose parameter is always 0 says nothing.
TEST(Catalogue, ParameterMeaningsMatchTheTables) {
  for (unsigned number :
       {6193u, 6202u, 6203u, 6220u, 6221u, 6222u, 6223u, 6224u, 6227u, 6113u, 6117u, 6209u}) {
    const cat::AlertEntry* entry = cat::findAlert(number);
    ASSERT_NE(entry, nullptr) << number;
    EXPECT_NE(entry->parameter, nullptr) << number;
  }
  for (unsigned number : {6102u, 6104u, 6114u, 6115u, 6118u, 6182u, 6191u, 6226u}) {
    const cat::AlertEntry* entry = cat::findAlert(number);
    ASSERT_NE(entry, nullptr) << number;
    EXPECT_EQ(entry->parameter, nullptr) << number;
  }
}

// The conditions that the simulated printer raises are named for what they are.
TEST(Catalogue, ConditionsOfTheSimulatedPrinterSayWhatTheyAre) {
  const struct {
    unsigned number;
    const char* words;
  } cases[] = {
      {6182, "paper jam"},    {6102, "cover open"},     {6103, "press Continue"},
      {6115, "service"},      {6191, "configuration"},  {6221, "supply low"},
      {6223, "supply low"},   {6226, "supply 1 empty"}, {6227, "supply empty"},
      {6224, "supply level"}, {6113, "empty"},          {6114, "full"},
  };
  for (const auto& c : cases)
    EXPECT_NE(cat::alertMessage(c.number).find(c.words), std::string::npos)
        << c.number << ": " << cat::alertMessage(c.number);
  EXPECT_NE(cat::alertMessage(4242).find("4242"), std::string::npos);
  EXPECT_EQ(cat::findAlert(4242), nullptr);
}

TEST(Catalogue, PageCountersAndVariablesHaveNames) {
  const std::vector<std::string> expected = {"pages printed",
                                             "pages printed since the host count was reset",
                                             "sheets fed", "jobs printed"};
  ASSERT_EQ(cat::pageCounters().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(cat::pageCounters()[i].name, expected[i]);
    EXPECT_EQ(cat::pageCounters()[i].key, "pageCount" + std::to_string(i + 1));
  }
  ASSERT_NE(cat::variableName(0x004D), nullptr);
  EXPECT_NE(std::string(cat::variableName(0x004D)).find("panel lock"), std::string::npos);
  EXPECT_EQ(cat::variableName(0x0030), nullptr);
}

// A variable's meaning is the backend's: 0x0030 is the copies of an IPP printer and the
// default input of an SNMP one, and has none on the simulated printer.
TEST(Catalogue, VariableNamesAreThoseOfTheBackend) {
  using cat::Backend;
  const struct {
    Backend backend;
    std::uint16_t id;
    const char* words;  // null: no name
  } cases[] = {
      {Backend::simulated, 0x004D, "panel lock"},
      {Backend::simulated, 0x0030, nullptr},
      {Backend::ipp, 0x0030, "copies"},
      {Backend::ipp, 0x0138, "printer-location"},
      {Backend::ipp, 0x004D, nullptr},
      {Backend::snmp, 0x0030, "default input"},
      {Backend::snmp, 0x0142, "sysName"},
      {Backend::snmp, 0x004D, "panel lock"},
  };
  for (const auto& c : cases) {
    const char* name = cat::variableName(c.id, c.backend);
    if (c.words == nullptr) {
      EXPECT_EQ(name, nullptr) << c.id;
    } else {
      ASSERT_NE(name, nullptr) << c.id;
      EXPECT_NE(std::string(name).find(c.words), std::string::npos) << name;
    }
  }
  for (Backend backend : {Backend::simulated, Backend::ipp, Backend::snmp}) {
    const auto list = cat::variables(backend);
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].id, list[i].id);
  }
  EXPECT_EQ(cat::backendOfUri("ipps://host/ipp/print"), Backend::ipp);
  EXPECT_EQ(cat::backendOfUri("snmp://public@host"), Backend::snmp);
  EXPECT_EQ(cat::backendOfUri("sim:bidi"), Backend::simulated);
}

TEST(Catalogue, ResultCodesOfTheSpoolerConvertersAndSimulatedPrinter) {
  const struct {
    std::uint32_t code;
    const char* words;
  } cases[] = {
      {50001, "does not know this command"},
      {50002, "no alert with this identifier"},
      {1801, "no printer is attached"},
      // The spooler's configuration and the converters give their own texts; a code of a
      // converter's range that none of them knows still gets one.
      {21002, "converter"},
      {21199, ""},
      {21299, ""},
      {87, "invalid"},
  };
  for (const auto& c : cases) {
    const char* text = cat::resultText(c.code);
    ASSERT_NE(text, nullptr) << c.code;
    EXPECT_NE(std::string(text).find(c.words), std::string::npos) << c.code << ": " << text;
  }
  EXPECT_EQ(cat::resultText(31), nullptr);
  // Every code the spooler itself returns, as the spooler names them.
  for (std::uint32_t code : {8u, 87u, 234u, 1359u, 1801u, 2123u, 21001u, 21002u, 21003u})
    EXPECT_NE(cat::resultText(code), nullptr) << code;
  // 1 means a refusal only from a variable or panel command.
  EXPECT_NE(cat::operationResultText("bidiReadOMVar 0x0030", 1), nullptr);
  EXPECT_EQ(cat::operationResultText("bidiGetInterpreters", 1), nullptr);
}

}  // namespace
