#pragma once
// The scope in which an operation sends its query under query type 2.

#include <cstdint>
#include <zoprtobj/zo_prt_obj.hpp>

namespace zo {

// Switches the object's query type to 2 for one exchange and restores the saved value
// when it ends, whatever the exchange gave. Both switches go through the object's
// virtual accessors.
class QueryTypeTwoScope {
 public:
  explicit QueryTypeTwoScope(ZoPrtObj& printer)
      : printer_(printer), saved_(printer.getPrtQueryType()) {
    printer_.setPrtQueryType(2);
  }
  ~QueryTypeTwoScope() { printer_.setPrtQueryType(saved_); }
  QueryTypeTwoScope(const QueryTypeTwoScope&) = delete;
  QueryTypeTwoScope& operator=(const QueryTypeTwoScope&) = delete;

 private:
  ZoPrtObj& printer_;
  std::uint32_t saved_;
};

}  // namespace zo
