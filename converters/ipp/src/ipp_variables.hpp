#pragma once
// The printer variables an IPP printer has: a fixed table from variable identifiers to the
// IPP settings that can be read (Get-Printer-Attributes) and written
// (Set-Printer-Attributes), and the byte form of each value. An identifier outside the
// table has no IPP counterpart: it reads as an empty value and accepts only an empty one.
//
// Value forms: integers and enums as decimal text ("1", "5"); a resolution as "600x600dpi"
// or "118x118dpcm"; keywords, texts and URIs as their bytes without terminator; the
// contact as its name, a line feed, then its URI. A value never holds ':', the setup
// file's record terminator: texts, URIs and the contact write ':' as %3A and '%' as %25,
// and the numbers are written in digits.
//
// Threading: reentrant.

#include <cups/ipp.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zoipp {

enum class ValueForm { Integer, Enum, Keyword, Text, Uri, Resolution, Contact };

struct VariableRow {
  std::uint16_t id;
  const char* attribute;
  ValueForm form;
};

std::span<const VariableRow> variableTable();
const VariableRow* findVariable(std::uint16_t id);

// The value of `row` in a Get-Printer-Attributes response; empty when the printer lacks the
// attribute or gives it in another form.
std::vector<std::uint8_t> readVariable(ipp_t* response, const VariableRow& row);

// Adds `value` as the attribute of `row` to the printer group of `request`. Returns false
// (adding nothing) when the bytes are not a value of the row's form.
bool addVariable(ipp_t* request, const VariableRow& row, std::span<const std::uint8_t> value);

}  // namespace zoipp
