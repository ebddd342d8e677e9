#pragma once
// Records of the broker feed other than depth, as the relay forwards them.

#include <cstdint>
#include <string>

namespace quillmark {

/// One trade print.
struct TradeUpdate {
  std::string time;  ///< passed on exactly as received
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;  ///< empty when the relay gave none

  bool operator==(const TradeUpdate&) const = default;
};

/// One real-time volume record: cumulative traded volume and VWAP as the relay reports them.
struct RtVolumeUpdate {
  double total_volume = 0.0;
  double vwap = 0.0;

  bool operator==(const RtVolumeUpdate&) const = default;
};

/// The company description: long name, industry, category.
struct CompanyInfo {
  std::string long_name;
  std::string industry;
  std::string category;

  bool operator==(const CompanyInfo&) const = default;
};

}  // namespace quillmark
