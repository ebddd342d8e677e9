#pragma once
// `quillmark --export trades|depth SYMBOL@DATE [--from HH:MM] [--to HH:MM]`: a journaled day as CSV, for the trader's
// own analysis. No window, no feed: the journal file is read and written out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "src/result.hpp"

namespace quillmark::app::journal {

/// What to export: the kind, the symbol's day, and the stretch of it (receive times, µs since the epoch).
struct ExportRequest {
  bool trades = true;  ///< trades (the tape's columns), else depth records
  std::string symbol;
  std::string day;  ///< YYYY-MM-DD, New York
  std::optional<std::int64_t> from_us;
  std::optional<std::int64_t> to_us;

  bool operator==(const ExportRequest&) const = default;
};

/// Reads the command line's parts: `kind` "trades" or "depth", `target` SYMBOL@YYYY-MM-DD (the symbol trimmed and
/// upper-cased), `from` and `to` as HH:MM New York time on that day. The error is one sentence for standard error.
[[nodiscard]] Result<ExportRequest> parse_export_request(const std::string& kind,
                                                         const std::optional<std::string>& target,
                                                         const std::optional<std::string>& from,
                                                         const std::optional<std::string>& to);

/// Writes the request's CSV to `out`, reading the journal under `folder`; a damaged stretch skipped is said on
/// `notes`. Trades: receive_time,time,price,size,exchange,tick,large — each print as the tape showed it (tick +1, -1
/// or 0 against the print before; large by the tape's 95th-percentile rule, fresh for each connection). Depth:
/// receive_time,side,position,operation,price,size,exchange — every row record the relay sent (a snapshot's rows as
/// inserts) and a "clear" at each new session. receive_time is New York time, ISO 8601 with its offset.
[[nodiscard]] Result<> export_csv(const ExportRequest& request, const std::filesystem::path& folder, std::ostream& out,
                                  std::ostream& notes);

/// The receive time as the export writes it: 2027-01-04T10:31:05.123456-05:00.
[[nodiscard]] std::string new_york_timestamp(std::int64_t unix_us);

}  // namespace quillmark::app::journal
