#!/usr/bin/env bash
# Installs a built tree into a temporary prefix with `cmake --install`, then builds and
# runs applications against the installed library only: examples/ through
# find_package(zoprtobj), which reads the simulated printer's status through the spooler's
# embedded default port and an ippeveprinter's through a one-line ports file (with
# tests/ipp/zo_ipp_install_check, when built); the README's own find_package snippet,
# exactly as written, in a project that sets no C++ standard; and a one-file program
# through the README's pkg-config line; and examples/configured_ports.cpp, which lists the
# configured ports and opens one through the spooler's own component (zoprtobj::spooler, the
# zoprtobj-spooler module), built both ways. Checks that the man page was installed.
# Removes the prefix afterwards.
#
# Usage: scripts/check-install.sh [BUILD_DIR]   (default: build; it must be built already)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cxx=${CXX:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The example, with the CMake package.
cmake -S "$root/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" >"$work/example-configure.log"
cmake --build "$work/example" -j4 >"$work/example-build.log"
# The example runs with no set-up at all: no ports file (the embedded default then serves
# port SIM1 of localhost from the installed simulated printer) and a state folder of its
# own, so that the check never reads or changes the user's configuration or state.
export ZOPRT_PORTS="$work/no-ports.conf" XDG_STATE_HOME="$work/state"
unset ZOPRT_CONVERTER_DIR
if ! output=$("$work/example/printer_identity" 2>&1) ||
   ! grep -q "initialisation result 0, printer type 0x0, subtype 0x4" <<<"$output" ||
   ! grep -q "status: result 0, paper jam 0, supplies result 0" <<<"$output"; then
  echo "check-install: the example on the embedded default printed: $output" >&2
  exit 1
fi
# A port that nothing serves: initialisation reports the spooler's unknown-port code.
output=$("$work/example/printer_identity" NOSERVER NOPORT || true)
if ! grep -q "initialisation result 1801" <<<"$output"; then
  echo "check-install: the example printed: $output" >&2
  exit 1
fi

# The spooler's configuration, through zoprtobj::spooler: the example lists the ports of a
# ports file of two lines and opens the one it is given.
cat >"$work/two-ports.conf" <<'PORTS'
localhost FIRST sim:bidi state=none
localhost SECOND sim:augbidi state=none
PORTS
check_configured_ports() {  # $1: the program, $2: how it was built
  local output
  if ! output=$(ZOPRT_PORTS="$work/two-ports.conf" "$1" SECOND 2>&1) ||
     ! grep -q "2 ports in $work/two-ports.conf" <<<"$output" ||
     ! grep -q "localhost FIRST sim:bidi" <<<"$output" ||
     ! grep -q "SECOND: status result 0, paper jam 0" <<<"$output"; then
    echo "check-install: configured_ports built $2 printed: $output" >&2
    exit 1
  fi
}
check_configured_ports "$work/example/configured_ports" "with CMake"
# The application of the README on zo::Printer: identity, supplies by name and conditions.
if ! output=$("$work/example/printer_supplies" 2>&1) ||
   ! grep -q "supply TONER (black): 80 %" <<<"$output" ||
   ! grep -q "no condition" <<<"$output"; then
  echo "check-install: printer_supplies on the embedded default printed: $output" >&2
  exit 1
fi

# The man page comes with the package.
if [[ ! -f "$prefix/share/man/man1/zoprt.1" ]] && grep -q "zoprt" "$work/install.log"; then
  echo "check-install: zoprt(1) was not installed" >&2
  exit 1
fi

# The installed zoprt finds the modules it opens for some commands in <libdir>/zoprt: the
# SQLite history store for a report (an empty file is a store with nothing recorded yet).
if [[ -x "$prefix/bin/zoprt" ]]; then
  : >"$work/history.sqlite"
  if ! output=$(HOME="$work" "$prefix/bin/zoprt" report supplies --store "$work/history.sqlite" 2>&1) ||
     ! grep -q "no supply readings recorded" <<<"$output"; then
    echo "check-install: the installed zoprt report printed: $output" >&2
    exit 1
  fi
fi

# The README's snippets, exactly as they stand there, with its /opt/zoprtobj replaced by
# the temporary prefix.
readme_block() {  # the lines of the README's first fenced block of language $1 holding $2
  awk -v lang="$1" -v want="$2" '
    $0 == "```" lang { inside = 1; block = ""; next }
    $0 == "```" && inside { inside = 0; if (index(block, want)) { printf "%s", block; exit } next }
    inside { block = block $0 "\n" }' "$root/README.md"
}
snippet=$(readme_block cmake "find_package(zoprtobj")
if [[ -z "$snippet" ]]; then
  echo "check-install: no find_package snippet in README.md" >&2
  exit 1
fi
mkdir -p "$work/readme"
cat >"$work/readme/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.20)
project(readme_app LANGUAGES CXX)
add_executable(app app.cpp)
$snippet
PROJECT
cat >"$work/readme/app.cpp" <<'PROGRAM'
#include <zoprtobj/zoprtobj.hpp>

#include <cstdio>
#include <memory>

int main() {
  std::unique_ptr<ZoPrtObj> printer(
      newZoPrtObj(1, IString("SERVER"), IString("PORT"), ZoPrtObj::netAccessNone));
  std::printf("%s\n", printer->getServerPortName().c_str());
  return 0;
}
PROGRAM
cmake -S "$work/readme" -B "$work/readme/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" >"$work/readme-configure.log"
if ! cmake --build "$work/readme/build" >"$work/readme-build.log" 2>&1; then
  echo "check-install: the README's find_package snippet does not build:" >&2
  cat "$work/readme-build.log" >&2
  exit 1
fi
# A program built by CMake finds the library through the rpath that CMake gives it.
if [[ "$("$work/readme/build/app")" != "SERVERPORT" ]]; then
  echo "check-install: the README's find_package program did not run" >&2
  exit 1
fi

# The same example against a real IPP printer, through a ports file of one line: the test
# program starts an ippeveprinter and runs the installed example on it, so the installed
# spooler must load the installed IPP converter by itself.
check="$build/tests/ipp/zo_ipp_install_check"
if [[ -x "$check" ]]; then
  if ! ZO_INSTALLED_EXAMPLE="$work/example/printer_identity" "$check" >"$work/ipp.log" 2>&1; then
    echo "check-install: the example against ippeveprinter failed:" >&2
    cat "$work/ipp.log" >&2
    exit 1
  fi
  if grep -q "SKIPPED" "$work/ipp.log"; then
    echo "check-install: the example against ippeveprinter skipped: $(grep -A1 "Skipped" "$work/ipp.log" | tail -1)"
  fi
elif [[ "${ZO_REQUIRE_PEERS:-}" == 1 ]]; then
  echo "check-install: $check is not built (the tests are off?)" >&2
  exit 1
fi

# A one-file program, with the README's pkg-config line.
pcdir=$(dirname "$(find "$prefix" -name zoprtobj.pc | head -1)")
cat >"$work/app.cpp" <<'PROGRAM'
#include <zoprtobj/zoprtobj.hpp>

#include <cstdio>
#include <memory>

int main() {
  std::unique_ptr<ZoPrtObj> printer(
      newZoPrtObj(1, IString("SERVER"), IString("PORT"), ZoPrtObj::netAccessNone));
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  printer->getPrinterType(&type, &subtype);
  unsigned short half = 0x1234;
  twoByteSwap(&half);
  std::printf("%s type %u swap %04X\n", printer->getServerPortName().c_str(), type, half);
  return type == 1 && half == 0x3412 ? 0 : 1;
}
PROGRAM
line=$(readme_block sh "pkg-config --cflags --libs zoprtobj" | grep "pkg-config")
if [[ -z "$line" ]]; then
  echo "check-install: no pkg-config line in README.md" >&2
  exit 1
fi
line=${line//\/opt\/zoprtobj\/lib\/pkgconfig/$pcdir}
line=${line//\/opt\/zoprtobj/$prefix}
line=${line/#c++ /$cxx }
(cd "$work" && bash -c "$line -o one")
# Run as the README says: LD_LIBRARY_PATH names the installed library's folder.
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir zoprtobj)
LD_LIBRARY_PATH="$libdir" "$work/one" >"$work/one.out"
if ! grep -q "SERVERPORT type 1 swap 3412" "$work/one.out"; then
  echo "check-install: the pkg-config program printed: $(cat "$work/one.out")" >&2
  exit 1
fi

# The README shows examples/configured_ports.cpp as it is, and its pkg-config line builds
# it too: zoprtobj's module requires zoprtobj-spooler.
if [[ "$(readme_block cpp "spooler::configuredPorts()")" != "$(cat "$root/examples/configured_ports.cpp")" ]]; then
  echo "check-install: README.md's copy of examples/configured_ports.cpp differs from the file" >&2
  exit 1
fi
cp "$root/examples/configured_ports.cpp" "$work/app.cpp"
(cd "$work" && bash -c "$line -o ports")
(export LD_LIBRARY_PATH="$libdir"; check_configured_ports "$work/ports" "with the README's pkg-config line")
echo "check-install: the installed package builds every application, with CMake and pkg-config"
