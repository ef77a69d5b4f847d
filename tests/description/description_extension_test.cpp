// The description extension reply and zo::Printer over it: the reply's decoder takes only
// whole fields, every model of the simulated printer answers it, and a backend that does not
// know it is read from the library's own replies, with what they cannot say left unknown.

#include "description/description_extension.hpp"

#include <gtest/gtest.h>
#include <spooler/prtbidi.h>

#include <printersim/description_extension.hpp>
#include <printersim/simulated_printer.hpp>
#include <span>
#include <spooler/backend.hpp>
#include <string>
#include <zoprtobj/printer.hpp>

namespace {

zo::PrinterDescription colourPrinter() {
  zo::PrinterDescription d;
  zo::SupplyInfo cyan;
  cyan.index = 1;
  cyan.name = "Cyan Toner";
  cyan.kind = "toner";
  cyan.color = "cyan";
  cyan.level = 0;  // used up: a known 0, distinct from unknown
  cyan.maximum = 18000;
  cyan.unit = "impressions";
  cyan.supplyClass = zo::SupplyClass::Consumed;
  cyan.state = zo::SupplyState::Empty;
  zo::SupplyInfo waste;
  waste.index = 5;
  waste.name = "Waste Toner Box";
  waste.kind = "waste";
  waste.someRemains = true;
  waste.supplyClass = zo::SupplyClass::Filled;
  d.supplies = {cyan, waste};
  d.inputs = {{"Tray 1", "iso_a4_210x297mm", "stationery", 181, 500},
              {"Bypass Tray", "", "", {}, 100}};
  d.outputs = {{"Center Tray", {}, 250}};
  d.counters = {{"prtMarkerLifeCount", "impressions", 123456789012ULL}, {"jobs", "", {}}};
  d.monoImpressions = 100;
  d.colorImpressions = std::nullopt;
  d.alerts = {{"critical", "Jam in Tray 2"}};
  d.firmware = {{"engine", "3.02.1"}};
  d.identity.makeAndModel = "SHARP MX-3570N";
  d.identity.serial = "";  // reported empty: known to be empty
  d.identity.location = std::nullopt;
  d.identity.uri = "ipp://printer.example/ipp/print";
  return d;
}

// What goes in comes out, unknown and 0 kept apart; every cut is refused, a longer reply of
// a newer layout is read, and a text beyond a length byte is cut at a character boundary.
TEST(DescriptionExtensionReply, CarriesEveryFieldAndDecodesOnlyWholeFields) {
  const zo::PrinterDescription d = colourPrinter();
  const auto bytes = zosim::encodeDescriptionExtension(d);
  const auto decoded = zo::decodeDescriptionExtension(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, d);
  EXPECT_EQ(decoded->supplies[0].level, 0);
  EXPECT_FALSE(decoded->supplies[1].level.has_value());
  EXPECT_EQ(decoded->supplies[0].percent(), 0);
  EXPECT_FALSE(decoded->supplies[1].percent().has_value());
  EXPECT_FALSE(decoded->inputs[1].level.has_value());
  EXPECT_EQ(decoded->identity.serial, std::optional<std::string>(""));
  EXPECT_FALSE(decoded->identity.location.has_value());

  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(zo::decodeDescriptionExtension(std::span(bytes.data(), cut))) << cut;
  auto longer = bytes;
  longer.insert(longer.end(), {0x03, 0x01, 0x02});
  EXPECT_EQ(zo::decodeDescriptionExtension(longer), d);
  auto layoutZero = bytes;
  layoutZero[0] = 0;
  EXPECT_FALSE(zo::decodeDescriptionExtension(layoutZero));

  zo::PrinterDescription wide;
  zo::SupplyInfo s;
  s.name = std::string(254, 'a') + "\xC3\xA9";  // "é" across the 255th byte
  wide.supplies = {s};
  const auto cutName = zo::decodeDescriptionExtension(zosim::encodeDescriptionExtension(wide));
  ASSERT_TRUE(cutName.has_value());
  EXPECT_EQ(cutName->supplies[0].name, std::string(254, 'a'));
}

struct ModelCase {
  zosim::Model model;
  std::size_t supplies;
  std::size_t inputs;
};

class SimDescription : public testing::TestWithParam<ModelCase> {};

// Every model answers through the spooler, and zo::Printer reads it by name.
TEST_P(SimDescription, EveryModelDescribesItselfByName) {
  const std::string port = "DESC" + std::string(zosim::modelName(GetParam().model));
  auto sim = zosim::attach("DESCTEST", port, GetParam().model);
  auto printer = zo::Printer::open("DESCTEST", port);
  ASSERT_TRUE(printer) << printer.error().message;
  EXPECT_TRUE(printer->hasDescription());

  auto supplies = printer->supplies();
  ASSERT_TRUE(supplies);
  ASSERT_EQ(supplies->size(), GetParam().supplies);
  EXPECT_EQ((*supplies)[0].name, "TONER");
  EXPECT_EQ((*supplies)[0].kind, "toner");
  EXPECT_EQ((*supplies)[0].color, "black");
  EXPECT_EQ((*supplies)[0].level, 80);
  auto inputs = printer->inputs();
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->size(), GetParam().inputs);
  EXPECT_EQ((*inputs)[0].name, "TRAY 1");
  EXPECT_EQ((*inputs)[0].level, 180);
  EXPECT_EQ((*inputs)[0].maximum, 250);
  EXPECT_FALSE((*inputs)[2].level.has_value());  // loaded, how full it does not say
  EXPECT_EQ((*inputs)[2].maximum, 50);

  // An unknown level stays unknown; an empty tray is a known 0.
  {
    auto lock = sim->lock();
    sim->state().status.supplies[0].level = zosim::kSupplyLevelUnknown;
    sim->state().status.inputs[0].state = 0;
  }
  auto poll = printer->poll();
  ASSERT_TRUE(poll) << poll.error().message;
  EXPECT_FALSE(poll->supplies[0].level.has_value());
  EXPECT_EQ(poll->inputs[0].level, 0);
  EXPECT_TRUE(poll->identity.makeAndModel.has_value());
  EXPECT_FALSE(poll->identity.serial.has_value());
  EXPECT_FALSE(poll->identity.firmware.empty());
  ASSERT_FALSE(poll->counters.counters.empty());
  EXPECT_EQ(poll->counters.counters[0].name, "pages printed");
  EXPECT_EQ(poll->counters.counters[0].value, 1520u);

  // Layout 0 is refused.
  std::uint8_t layout = 0;
  std::uint8_t buffer[64];
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(PrtQuery("DESCTEST", port.c_str(), 0, zo::kDescriptionExtensionCommand, &layout, 1,
                     buffer, &length),
            87u);
  spooler::unregisterBackend("DESCTEST", port);
}

INSTANTIATE_TEST_SUITE_P(Models, SimDescription,
                         testing::Values(ModelCase{zosim::Model::Bidi, 2, 3},
                                         ModelCase{zosim::Model::AugBidi, 3, 4},
                                         ModelCase{zosim::Model::Foreign, 2, 3}),
                         [](const testing::TestParamInfo<ModelCase>& param) {
                           return std::string(zosim::modelName(param.param.model));
                         });

// A backend that refuses the extension is read from the library's own replies: supplies by
// number with their percentage, inputs by name with their capacity, and no names or levels
// made up for what those replies cannot carry.
TEST(PrinterFallback, WithoutTheExtensionTheLibrarysRepliesAnswer) {
  auto sim = zosim::attach("DESCTEST", "FALLBACK", zosim::Model::Bidi);
  {
    auto lock = sim->lock();
    sim->faults().add({zo::kDescriptionExtensionCommand, zosim::Fault::Kind::Result, 87, 0, 0, -1});
  }
  auto printer = zo::Printer::open("DESCTEST", "FALLBACK");
  ASSERT_TRUE(printer);
  EXPECT_FALSE(printer->hasDescription());
  auto supplies = printer->supplies();
  ASSERT_TRUE(supplies) << supplies.error().message;
  ASSERT_EQ(supplies->size(), 2u);
  EXPECT_EQ((*supplies)[0].index, 1);
  EXPECT_EQ((*supplies)[0].level, 80);
  EXPECT_EQ((*supplies)[0].name, "");
  EXPECT_EQ((*supplies)[0].color, "");
  auto inputs = printer->inputs();
  ASSERT_TRUE(inputs);
  ASSERT_FALSE(inputs->empty());
  EXPECT_FALSE((*inputs)[0].level.has_value());
  EXPECT_TRUE((*inputs)[0].maximum.has_value());
  auto counters = printer->counters();
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->counters.size(), 4u);
  auto identity = printer->identity();
  ASSERT_TRUE(identity);
  EXPECT_FALSE(identity->makeAndModel.has_value());
  spooler::unregisterBackend("DESCTEST", "FALLBACK");
}

// A port that nothing answers fails to open with the spooler's code, and a failed result
// holds no value.
TEST(PrinterOpen, AnUnansweredPortIsAnErrorWithoutAValue) {
  auto printer = zo::Printer::open("DESCTEST", "NOBODY");
  ASSERT_FALSE(printer);
  EXPECT_NE(printer.error().code, 0u);
  EXPECT_FALSE(printer.error().message.empty());
  EXPECT_THROW((void)printer.value(), zo::BadResultAccess);
}

// The panel's text is every byte of the display, a NUL among them: before, it ended at the
// first NUL and was shorter than the display.
TEST(PrinterPanel, KeepsEveryByteOfTheDisplay) {
  auto sim = zosim::attach("DESCTEST", "PANEL", zosim::Model::Bidi);
  {
    auto lock = sim->lock();
    std::string error;
    ASSERT_TRUE(zosim::applyStatusScenario(sim->state().status, "cover-open", &error)) << error;
    ASSERT_FALSE(sim->state().status.conditions.empty());
    sim->state().status.conditions[0].panelText = std::string("COVER\0OPEN", 10);
  }
  auto printer = zo::Printer::open("DESCTEST", "PANEL");
  ASSERT_TRUE(printer) << printer.error().message;
  auto panel = printer->panel();
  ASSERT_TRUE(panel) << panel.error().message;
  EXPECT_EQ(panel->text.size(), std::size_t{panel->columns} * panel->rows);
  EXPECT_NE(panel->text.find(std::string("COVER\0OPEN", 10)), std::string::npos);
  spooler::unregisterBackend("DESCTEST", "PANEL");
}

}  // namespace
