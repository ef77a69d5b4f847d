// Lists the ports of the spooler's configuration and opens one: the port named on the
// command line, else the first. Links zoprtobj::zoprtobj and zoprtobj::spooler.
#include <cstdio>
#include <spooler/port_config.hpp>
#include <string>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

// Walks the configured entries once, printing each and picking one on the way. The pick's computer
// and port then name a printer object, which is initialised before its status is queried. The exit
// code is 2 when no entry matched, 1 when initialisation or the status query failed, and 0
// otherwise.
int main(int argc, char** argv) {
  const std::vector<spooler::PortEntry> ports = spooler::configuredPorts();
  std::printf("%zu ports in %s\n", ports.size(), spooler::portsFilePath().c_str());
  const spooler::PortEntry* chosen = nullptr;
  for (const spooler::PortEntry& entry : ports) {
    std::printf("  %s %s %s\n", entry.computer.c_str(), entry.port.c_str(),
                spooler::redactedUri(entry.uri).c_str());
    // The null test keeps the first match, so a port name listed for two computers picks the
    // earlier entry; with no argument, argc < 2 short-circuits and argv[1] is not compared.
    if (chosen == nullptr && (argc < 2 || entry.port == argv[1])) chosen = &entry;
  }
  if (chosen == nullptr) return 2;

  ZoPrtObj printer(IString(chosen->computer.c_str()), IString(chosen->port.c_str()),
                   ZoPrtObj::netAccessNone, 0);
  if (const std::uint32_t result = printer.bidiInitialize(0); result != 0) {
    const char* meaning = spooler::portResultText(result);
    // The text can be null, which must not reach %s, hence the fallback.
    std::printf("%s: result %u, %s (%s)\n", chosen->port.c_str(), result,
                meaning != nullptr ? meaning : "a code of the printer",
                spooler::lastPortFailure(chosen->computer, chosen->port).message.c_str());
    return 1;
  }
  ZoPrtObj::PRINTERSTATUS status;  // every condition flag, in one call of 8 exchanges
  const int result = printer.bidiQueryFullStatus(&status, nullptr);
  std::printf("%s: status result %d, paper jam %d, supplies warning %d, service %d\n",
              chosen->port.c_str(), result,
              status.paperJam1 | status.paperJam2 | status.paperJam3 | status.paperJam4 |
                  status.paperJamOther,
              int{status.suppliesWarningFlag}, int{status.serviceReqFlag});
  return result == 0 ? 0 : 1;
}
