#pragma once
// What the program keeps and draws of what a feed sends, bounded: a relay (or someone posing as one) can
// send any amount, and the window must still answer and memory stay bounded. Each limit is chosen well above
// what a real feed sends, so a real feed never meets one; what goes past a limit is cut or refused, counted
// and said.

#include <cstddef>
#include <cstdint>

namespace quillmark::limits {

// Texts from the feeds, in characters (code points), the "…" that marks a cut included.

/// A venue or market maker (real ones: "ARCA", "NSDQ", "IEX", four-letter MPIDs).
inline constexpr std::size_t venue_chars = 24;
/// The company's long name (real ones stay under 80).
inline constexpr std::size_t company_name_chars = 120;
/// The company's industry and category (real ones stay under 40).
inline constexpr std::size_t company_detail_chars = 80;
/// The LULD band's indicator (real ones: one or two letters).
inline constexpr std::size_t luld_indicator_chars = 16;
/// A print's time as the relay sends it (real ones: an ISO 8601 time, under 40).
inline constexpr std::size_t trade_time_chars = 48;
/// Any other text logged or shown from a feed (status messages, unknown messages).
inline constexpr std::size_t status_chars = 200;

/// The largest WebSocket message read from a feed (Beast's own default, stated here): a larger one ends the
/// session with an error, and the feed reconnects after the usual pause.
inline constexpr std::size_t frame_bytes = 16 * 1024 * 1024;

/// Distinct book positions one side holds; a record for a new position beyond it is refused. The broker
/// numbers rows 0 to the requested row count (at most a few hundred).
inline constexpr std::size_t book_positions_per_side = 1000;

/// Venue sub-rows shown under one price; the rest are summed into one "+N more" sub-row.
inline constexpr std::size_t venues_per_level = 16;

/// The largest "depth-update" text sent to the page; levels far from the best price are left out to stay
/// under it.
inline constexpr std::size_t depth_update_bytes = 256 * 1024;

/// The lowest price taken from a feed: a US stock is quoted in hundredths of a cent at the finest.
inline constexpr double min_price = 0.0001;
/// The highest price taken from a feed: ten million dollars, over ten times the highest-priced US stock (a
/// Berkshire Hathaway class A share, under one million). Above it a price is an error or a hostile relay's.
inline constexpr double max_price = 10'000'000.0;

/// Whether `price` can be a US stock's: from `min_price` to `max_price`. NaN and the infinities are not.
[[nodiscard]] constexpr bool possible_price(double price) { return price >= min_price && price <= max_price; }

}  // namespace quillmark::limits
