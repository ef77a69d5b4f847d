// Initialises one printer object for the port named on the command line and prints the
// identity it learned. Without a spooler backend for that port, initialisation fails
// and the program says so.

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
  return result == 0 ? 0 : 1;
}
