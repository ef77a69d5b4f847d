// Reads one printer's identity, supplies and conditions with zo::Printer (default: port SIM1
// of localhost, the simulated printer).
#include <cstdio>
#include <zoprtobj/printer.hpp>

// Opens the printer, polls it once and prints everything from that single result; a failed open or
// poll puts its message on stderr and ends the program with 1.
int main(int argc, char** argv) {
  auto printer = zo::Printer::open(argc > 1 ? argv[1] : "localhost", argc > 2 ? argv[2] : "SIM1");
  // The comma discards fprintf's character count, so main returns 1.
  if (!printer) return std::fprintf(stderr, "%s\n", printer.error().message.c_str()), 1;
  auto poll = printer->poll();
  if (!poll) return std::fprintf(stderr, "%s\n", poll.error().message.c_str()), 1;
  std::printf("%s\n", poll->identity.makeAndModel.value_or("(model unknown)").c_str());
  for (const zo::SupplyInfo& s : poll->supplies) {
    const auto percent = s.percent();
    // This tests whether a percentage exists, not its value: a level of 0 prints "0 %".
    std::printf("supply %s (%s): %s\n", s.name.c_str(),
                s.color.empty() ? "no colour" : s.color.c_str(),
                percent ? (std::to_string(*percent) + " %").c_str() : "level unknown");
  }
  for (const zo::Condition& c : poll->status.conditions)
    std::printf("condition: alert %u (parameter %u)\n", c.alertNumber, c.alertParam);
  if (poll->status.ready()) std::printf("no condition\n");
  return 0;
}
