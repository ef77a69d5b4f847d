// Initialises one printer object for the port named on the command line (by default
// port SIM1 of localhost, which the spooler serves from the simulated printer when no
// ports file says otherwise) and prints the identity it learned. For a port that the
// spooler does not know, initialisation fails and the program says so.

#include <cstdio>
#include <zoprtobj/zoprtobj.hpp>

int main(int argc, char** argv) {
  const char* server = argc > 1 ? argv[1] : "localhost";
  const char* port = argc > 2 ? argv[2] : "SIM1";
  ZoPrtObj printer(IString(server), IString(port), ZoPrtObj::netAccessNone, 0);
  std::uint32_t result = printer.bidiInitialize(0);
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  printer.getPrinterType(&type, &subtype);
  std::printf("port %s on %s: initialisation result %u, printer type 0x%X, subtype 0x%X\n", port,
              server, result, type, subtype);
  std::printf("port description: %s\n", printer.getPortDescr().c_str());
  if (result != 0) return 1;

  // The printer's status: its condition flags and its supplies' alerts.
  ZoPrtObj::PRINTERSTATUS status;
  const int statusResult = printer.bidiQueryDeviceStatus(&status);
  unsigned int supplies = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  const int suppliesResult = printer.bidiQuerySuppliesStatus(&supplies, &list);
  std::printf("status: result %d, paper jam %u, supplies result %d, %u supply alerts\n",
              statusResult, unsigned{status.paperJam1}, suppliesResult, supplies);
  // Alert 6224 carries a supply's level: its number times 256 plus the percent left.
  for (unsigned int i = 0; i < supplies; ++i)
    if (list[i].alertNumber == 6224)
      std::printf("supply %u: %u%% left\n", list[i].alertParam >> 8u, list[i].alertParam & 0xFFu);
  ::operator delete(list);  // the library allocates alert lists with ::operator new
  return statusResult == 0 && suppliesResult == 0 ? 0 : 1;
}
