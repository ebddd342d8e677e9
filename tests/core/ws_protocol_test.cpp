// Relay frame decoding, the messages the program sends, and the relay URL with its API key.

#include "src/ws_endpoint.hpp"
#include "src/ws_protocol.hpp"
#include "src/utf8.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/url.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmark {

// Readable failure output for the records.
void PrintTo(const DepthUpdate& u, std::ostream* os) {
  *os << "{exchange=\"" << u.exchange << "\" price=" << u.price << " size=" << u.size << " position=" << u.position
      << " side=" << (u.side == Side::Bid ? "Bid" : "Ask") << " operation=" << static_cast<int>(u.operation) << "}";
}
// Google Test finds PrintTo by argument-dependent lookup on the record's type. It therefore has to
// sit directly in quillmark; inside the unnamed namespace below it would not be found and a
// failure would fall back to the generic printout.
void PrintTo(const TradeUpdate& t, std::ostream* os) {
  *os << "{time=\"" << t.time << "\" price=" << t.price << " size=" << t.size << " exchange=\"" << t.exchange << "\"}";
}

namespace {

using Op = DepthOperation;

// The name of the alternative a frame decoded to.
std::string kind_of(const RelayMessage& message) {
  // The table is indexed by the variant's position, so the names must stand in the order in which
  // RelayMessage lists its alternatives. A decoded depth record has index 5, for instance, and
  // reads "DepthUpdate".
  static const char* const names[] = {"InvalidJson",     "IncompleteMessage",  "UnknownMessage",
                                      "PingMessage",     "StatusMessage",      "DepthUpdate",
                                      "TradeUpdate",     "RtVolumeUpdate",     "CompanyInfo",
                                      "SnapshotMessage", "OtherSymbolMessage", "ImpossiblePriceMessage"};
  // This catches an alternative added or removed without a name here, because the counts (12
  // names) then differ. It does not notice two alternatives trading places: the tests would then
  // report the wrong kind, so keep the order by hand.
  static_assert(std::size(names) == std::variant_size_v<RelayMessage>);
  // Needs a message that holds a value. A variant left valueless by an exception has an index far
  // outside the table.
  return names[message.index()];
}

// Builds the expected record for the tables below. The arguments are positional, with size before
// position, unlike the order in the JSON frames. Both are integers, so swapping two literals in a
// call still compiles and only shows up as a failed comparison.
DepthUpdate depth(std::string exchange, double price, std::int64_t size, std::int32_t position, Side side, Op op) {
  return DepthUpdate{std::move(exchange), price, size, position, side, op};
}

// Google Test creates a new fixture for each test, so a parser is reused by the frames of one test
// but not carried over to the next. The table loops thereby also decode good frames right after
// bad ones on the same parser.
class RelayDecodeTest : public ::testing::Test {
 protected:
  // Decodes without a subscribed symbol, so a frame is not refused for the symbol it names. Tests
  // of that rule call decode_relay_message themselves and pass "ABAT".
  RelayMessage decode(std::string_view frame) { return decode_relay_message(parser_, frame); }

  // A simdjson parser owns the buffers of the document it parsed last. Elements taken from it are
  // valid only until the next parse or until the parser is destroyed.
  simdjson::dom::parser parser_;
};

// Only the name of the decoded alternative is compared here; the contents of the records are left
// to the tests below. The table separates three outcomes: a known type, valid JSON without a known
// type, and text that is not one valid JSON document.
TEST_F(RelayDecodeTest, ClassifiesFramesByTypeAndValidity) {
  struct Case {
    std::string frame;
    std::string kind;
  };
  // Most frames are raw literals, in which a backslash stays a backslash. Rows that need real
  // control characters or the bytes FF FE use ordinary literals instead: in a raw literal, \n
  // would be the valid JSON escape and the frame would decode as a ping.
  const std::vector<Case> cases = {
      {R"({"type":"Ping"})", "PingMessage"},
      {" \n{\"type\" : \"Ping\"}\t", "PingMessage"},
      {R"({"type":"Status","state":"subscribed","extra":[1,2,{"a":null}]})", "StatusMessage"},
      // Type names are exact, case included.
      {R"({"type":"ping"})", "UnknownMessage"},
      {R"({"type":"PING"})", "UnknownMessage"},
      {R"({"type":"Depth","position":0,"operation":0,"side":"bid","price":1,"size":1})", "UnknownMessage"},
      {R"({"type":"status"})", "UnknownMessage"},
      {R"({"type":""})", "UnknownMessage"},
      {R"({"type":"news","text":"hello"})", "UnknownMessage"},
      // No string "type", or not an object at all.
      {R"({"kind":"Ping"})", "UnknownMessage"},
      {R"({"type":1})", "UnknownMessage"},
      {R"({"type":null})", "UnknownMessage"},
      {R"({"type":["Ping"]})", "UnknownMessage"},
      {R"([{"type":"Ping"}])", "UnknownMessage"},
      {R"("Ping")", "UnknownMessage"},
      {"42", "UnknownMessage"},
      {"null", "UnknownMessage"},
      // Not JSON: the whole frame is validated, members never read included.
      {"", "InvalidJson"},
      {"hello", "InvalidJson"},
      {R"({"type":"Ping"} x)", "InvalidJson"},
      {R"({"type":"Ping"}{})", "InvalidJson"},
      {R"({"type":"Ping",})", "InvalidJson"},
      {R"({"type":"Ping","junk":[1,]})", "InvalidJson"},
      {R"({"type":"Ping","junk":tru})", "InvalidJson"},
      {R"({"type":"Ping")", "InvalidJson"},
      {"{\"type\":\"Ping\",\"s\":\"a\nb\"}", "InvalidJson"},      // raw control character in a string
      {"{\"type\":\"Ping\",\"s\":\"\xff\xfe\"}", "InvalidJson"},  // not UTF-8
      {R"({'type':'Ping'})", "InvalidJson"},
  };
  for (const auto& c : cases) {
    // Adds the frame to the output of a failure in this round, since the line number alone does
    // not tell which row failed.
    SCOPED_TRACE(c.frame);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(kind_of(decode(c.frame)), c.kind);
  }
}

// Each row is completed to a depth frame and decoded. The result is then compared either with a
// whole record or, for rows without one, with the name IncompleteMessage.
TEST_F(RelayDecodeTest, BuildsDepthUpdatesByTheTypingRules) {
  struct Case {
    std::string members;  // inside {"type":"depth", ...}
    // Empty means that the frame must be dropped as an IncompleteMessage.
    std::optional<DepthUpdate> expected;
  };
  // Holds the required members except the operation, so a row built on it has to append one,
  // starting with a comma. Because the base comes first in the frame, a member repeated by the row
  // is the second occurrence and loses: the appended "size":7 leaves the size at 200.
  const std::string base = R"("position":3,"side":"bid","price":12.5,"size":200)";
  // The large integers show the narrowing: 4294967298 is 2^32 + 2 and becomes 2, a delete;
  // 4294967296 becomes 0, an insert; position 4294967301 becomes 5, and 2147483648 wraps to
  // INT32_MIN. Sizes are not narrowed, so 9223372036854775808, one above INT64_MAX, drops the
  // message. Whether a number counts as an integer depends on how it is written: 100.0 and 1e3 are
  // refused as sizes although their values are whole.
  const std::vector<Case> cases = {
      {R"("position":3,"operation":0,"side":"bid","price":12.5,"size":200,"exchange":"ARCA")",
       depth("ARCA", 12.5, 200, 3, Side::Bid, Op::Insert)},
      // Operation: 0 insert, 2 delete, anything else (after narrowing to 32 bits) update.
      {base + R"(,"operation":1)", depth("", 12.5, 200, 3, Side::Bid, Op::Update)},
      {base + R"(,"operation":2)", depth("", 12.5, 200, 3, Side::Bid, Op::Delete)},
      {base + R"(,"operation":3)", depth("", 12.5, 200, 3, Side::Bid, Op::Update)},
      {base + R"(,"operation":-1)", depth("", 12.5, 200, 3, Side::Bid, Op::Update)},
      {base + R"(,"operation":4294967298)", depth("", 12.5, 200, 3, Side::Bid, Op::Delete)},
      {base + R"(,"operation":4294967296)", depth("", 12.5, 200, 3, Side::Bid, Op::Insert)},
      // Side: exactly "bid" is the bid side; every other string is the ask side.
      {R"("position":0,"operation":0,"side":"BID","price":1,"size":1)", depth("", 1, 1, 0, Side::Ask, Op::Insert)},
      {R"("position":0,"operation":0,"side":"ask","price":1,"size":1)", depth("", 1, 1, 0, Side::Ask, Op::Insert)},
      {R"("position":0,"operation":0,"side":"sell","price":1,"size":1)", depth("", 1, 1, 0, Side::Ask, Op::Insert)},
      {R"("position":0,"operation":0,"side":"","price":1,"size":1)", depth("", 1, 1, 0, Side::Ask, Op::Insert)},
      {R"("position":0,"operation":0,"side":"bid ","price":1,"size":1)", depth("", 1, 1, 0, Side::Ask, Op::Insert)},
      // Position: low 32 bits, two's complement.
      {R"("position":4294967301,"operation":0,"side":"bid","price":1,"size":1)",
       depth("", 1, 1, 5, Side::Bid, Op::Insert)},
      {R"("position":2147483648,"operation":0,"side":"bid","price":1,"size":1)",
       depth("", 1, 1, INT32_MIN, Side::Bid, Op::Insert)},
      {R"("position":-1,"operation":0,"side":"bid","price":1,"size":1)", depth("", 1, 1, -1, Side::Bid, Op::Insert)},
      // Numbers: integers are numbers too; sizes keep all 64 bits.
      {R"("position":0,"operation":0,"side":"bid","price":12,"size":1)", depth("", 12.0, 1, 0, Side::Bid, Op::Insert)},
      {R"("position":0,"operation":0,"side":"bid","price":1.5e2,"size":1)",
       depth("", 150.0, 1, 0, Side::Bid, Op::Insert)},
      {R"("position":0,"operation":0,"side":"bid","price":1,"size":9223372036854775807)",
       depth("", 1, INT64_MAX, 0, Side::Bid, Op::Insert)},
      {R"("position":0,"operation":0,"side":"bid","price":1,"size":-9223372036854775808)",
       depth("", 1, INT64_MIN, 0, Side::Bid, Op::Insert)},
      {R"("position":0,"operation":0,"side":"bid","price":1,"size":-0)", depth("", 1, 0, 0, Side::Bid, Op::Insert)},
      // Exchange is optional: absent, null or another type give the empty text.
      {base + R"(,"operation":0,"exchange":null)", depth("", 12.5, 200, 3, Side::Bid, Op::Insert)},
      {base + R"(,"operation":0,"exchange":7)", depth("", 12.5, 200, 3, Side::Bid, Op::Insert)},
      {base + R"(,"operation":0,"exchange":"")", depth("", 12.5, 200, 3, Side::Bid, Op::Insert)},
      {base + R"(,"operation":0,"exchange":"N\u00c4SDAQ \"x\"")",
       depth("N\xc3\x84SDAQ \"x\"", 12.5, 200, 3, Side::Bid, Op::Insert)},
      // Keys the program does not read are ignored.
      {base + R"(,"operation":0,"venue":{"nested":[1,2,3]},"ts":1.5)", depth("", 12.5, 200, 3, Side::Bid, Op::Insert)},
      // A member given twice: the first counts, even when only the second would be valid.
      {base + R"(,"operation":0,"size":7,"side":"ask","exchange":"A","exchange":"B")",
       depth("A", 12.5, 200, 3, Side::Bid, Op::Insert)},
      {R"("position":0,"operation":0,"side":"bid","price":"1","price":2,"size":1)", std::nullopt},
      {R"("position":0,"position":"9","operation":0,"side":"bid","price":1,"size":1,"exchange":null,"exchange":"X")",
       depth("", 1, 1, 0, Side::Bid, Op::Insert)},
      // A required member missing, null or mistyped drops the message.
      {R"("operation":0,"side":"bid","price":1,"size":1)", std::nullopt},
      {R"("position":0,"side":"bid","price":1,"size":1)", std::nullopt},
      {R"("position":0,"operation":0,"price":1,"size":1)", std::nullopt},
      {R"("position":0,"operation":0,"side":"bid","size":1)", std::nullopt},
      {R"("position":0,"operation":0,"side":"bid","price":1)", std::nullopt},
      {R"("position":0,"operation":0,"side":"bid","price":1,"size":100.0)", std::nullopt},
      {R"("position":0,"operation":0,"side":"bid","price":1,"size":1e3)", std::nullopt},
      {R"("position":0,"operation":0,"side":"bid","price":1,"size":9223372036854775808)", std::nullopt},
      {R"("position":0,"operation":0,"side":"bid","price":1,"size":"100")", std::nullopt},
      {R"("position":0,"operation":0,"side":"bid","price":"12.5","size":1)", std::nullopt},
      {R"("position":0,"operation":0,"side":"bid","price":null,"size":1)", std::nullopt},
      {R"("position":0.0,"operation":0,"side":"bid","price":1,"size":1)", std::nullopt},
      {R"("position":0,"operation":2.0,"side":"bid","price":1,"size":1)", std::nullopt},
      {R"("position":0,"operation":true,"side":"bid","price":1,"size":1)", std::nullopt},
      {R"("position":0,"operation":0,"side":null,"price":1,"size":1)", std::nullopt},
      {R"("position":0,"operation":0,"side":1,"price":1,"size":1)", std::nullopt},
  };
  for (const auto& c : cases) {
    // The type is written first and the row's text is inserted as it stands, so its duplicates and
    // their order reach the decoder unchanged.
    const std::string frame = R"({"type":"depth",)" + c.members + "}";
    SCOPED_TRACE(frame);
    const RelayMessage message = decode(frame);
    if (c.expected) {
      // Has to be an ASSERT: std::get in the next line throws when the variant holds another
      // alternative. A mismatch ends the whole test, so later rows are not tried.
      ASSERT_EQ(kind_of(message), "DepthUpdate");
      // Prices are compared exactly. That works because the literal in the table and the text in
      // the frame both convert to the same nearest double.
      EXPECT_EQ(std::get<DepthUpdate>(message), *c.expected);
    } else {
      EXPECT_EQ(kind_of(message), "IncompleteMessage");
    }
  }
}

// The expected value is a whole RelayMessage, which lets one table cover three record types as
// well as the frames that must be dropped.
TEST_F(RelayDecodeTest, BuildsTradeVolumeAndCompanyRecords) {
  struct Case {
    std::string frame;
    RelayMessage expected;
  };
  // A required text may be empty but not missing, null or a number: "time":"" gives a trade, while
  // "time":1714555800 gives an IncompleteMessage. The volume's two members are doubles, so 1250000
  // and 1.5e6 are both accepted, whereas a trade's size must be an integer and 300.5 drops the
  // message.
  const std::vector<Case> cases = {
      {R"({"type":"trade","time":"2024-05-01 09:30:00.123","price":4.56,"size":300,"exchange":"NSDQ"})",
       TradeUpdate{"2024-05-01 09:30:00.123", 4.56, 300, "NSDQ"}},
      {R"({"type":"trade","time":"","price":4,"size":0})", TradeUpdate{"", 4.0, 0, ""}},
      {R"({"type":"trade","time":"t","price":4,"size":1,"exchange":null})", TradeUpdate{"t", 4.0, 1, ""}},
      {R"({"type":"trade","price":4.56,"size":300})", IncompleteMessage{}},
      {R"({"type":"trade","time":1714555800,"price":4.56,"size":300})", IncompleteMessage{}},
      {R"({"type":"trade","time":"t","price":4.56,"size":300.5})", IncompleteMessage{}},
      {R"({"type":"trade","time":"t","size":300})", IncompleteMessage{}},
      {R"({"type":"rt_volume","total_volume":1250000,"vwap":4.5123})", RtVolumeUpdate{1250000.0, 4.5123}},
      {R"({"type":"rt_volume","total_volume":1.5e6,"vwap":0})", RtVolumeUpdate{1.5e6, 0.0}},
      {R"({"type":"rt_volume","total_volume":"1250000","vwap":4.5})", IncompleteMessage{}},
      {R"({"type":"rt_volume","total_volume":1250000})", IncompleteMessage{}},
      {R"({"type":"contract_info","long_name":"American Battery Technology Co","industry":"Energy","category":"Batteries"})",
       CompanyInfo{"American Battery Technology Co", "Energy", "Batteries"}},
      {R"({"type":"contract_info","long_name":"","industry":"","category":""})", CompanyInfo{"", "", ""}},
      {R"({"type":"contract_info","long_name":"A","industry":"B"})", IncompleteMessage{}},
      {R"({"type":"contract_info","long_name":"A","industry":null,"category":"C"})", IncompleteMessage{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const RelayMessage message = decode(c.frame);
    // Comparing the kinds first guarantees that the std::get calls below ask for the alternative
    // that is really there.
    ASSERT_EQ(kind_of(message), kind_of(c.expected));
    // The expected value selects the comparison. An expected IncompleteMessage matches none of the
    // branches, as its kind has already been checked.
    if (const auto* trade = std::get_if<TradeUpdate>(&c.expected)) {
      EXPECT_EQ(std::get<TradeUpdate>(message), *trade);
    } else if (const auto* volume = std::get_if<RtVolumeUpdate>(&c.expected)) {
      EXPECT_EQ(std::get<RtVolumeUpdate>(message), *volume);
    } else if (const auto* info = std::get_if<CompanyInfo>(&c.expected)) {
      EXPECT_EQ(std::get<CompanyInfo>(message), *info);
    }
  }
}

// A snapshot is turned into a list of insert records, which the test compares in order, together
// with the number of rows left out as malformed.
TEST_F(RelayDecodeTest, ReplaysSnapshotsAsInsertsBidsFirst) {
  struct Case {
    std::string name;
    std::string frame;
    std::vector<DepthUpdate> inserts;
    // Defaults to 0 so that rows without rejected elements can omit it. It counts over both
    // arrays: 5, null, [1,2] and "x" in one frame give 4.
    std::size_t malformed = 0;
  };
  // The first frame lists its asks before its bids, yet the bids must come out first. The order
  // follows the array and not the resulting side: an element of "bids" whose side is "BID" becomes
  // an ask, since only the exact "bid" means bid, and still precedes the elements of "asks". A
  // mistyped exchange makes a snapshot row malformed, while a depth message merely loses the text.
  // An array that is missing or of another type adds neither rows nor to the count.
  const std::vector<Case> cases = {
      {"bids then asks, each in array order",
       R"({"type":"snapshot",
           "asks":[{"position":0,"price":10.1,"size":100,"exchange":"ARCA"},{"position":1,"price":10.2,"size":50}],
           "bids":[{"position":0,"price":10.0,"size":300,"exchange":"NSDQ"},{"position":1,"price":9.9,"size":10},
                   {"position":2,"price":9.8,"size":20}]})",
       {depth("NSDQ", 10.0, 300, 0, Side::Bid, Op::Insert), depth("", 9.9, 10, 1, Side::Bid, Op::Insert),
        depth("", 9.8, 20, 2, Side::Bid, Op::Insert), depth("ARCA", 10.1, 100, 0, Side::Ask, Op::Insert),
        depth("", 10.2, 50, 1, Side::Ask, Op::Insert)}},
      {"two bids and no asks member",
       R"({"type":"snapshot","bids":[{"position":1,"price":2,"size":3},{"position":0,"price":2.5,"size":4}]})",
       {depth("", 2.0, 3, 1, Side::Bid, Op::Insert), depth("", 2.5, 4, 0, Side::Bid, Op::Insert)}},
      {"an element's own side wins over its array",
       R"({"type":"snapshot","asks":[{"position":4,"side":"bid","price":1,"size":1}],
           "bids":[{"position":5,"side":"BID","price":1,"size":1}]})",
       {depth("", 1, 1, 5, Side::Ask, Op::Insert), depth("", 1, 1, 4, Side::Bid, Op::Insert)}},
      {"a missing position is 0; null optional members are absent",
       R"({"type":"snapshot","bids":[{"price":7.5,"size":9},{"position":null,"side":null,"exchange":null,"price":1,"size":2}]})",
       {depth("", 7.5, 9, 0, Side::Bid, Op::Insert), depth("", 1, 2, 0, Side::Bid, Op::Insert)}},
      // A malformed row would insert a made-up row at position 0 (a size 0 is a delete): it is left out.
      {"rows with a member of the wrong type, or without price or size, are left out",
       R"({"type":"snapshot","bids":[{"position":1.0,"price":7,"size":2},{"position":1,"price":"7","size":2},
           {"position":1,"price":7,"size":2.5},{"position":1,"price":7,"size":2,"exchange":3},
           {"position":1,"price":7,"size":2,"side":9},{"position":1,"size":2},{"position":1,"price":7},
           {"position":3,"price":7,"size":2}]})",
       {depth("", 7, 2, 3, Side::Bid, Op::Insert)},
       7},
      {"positions narrowed to 32 bits, operations ignored",
       R"({"type":"snapshot","asks":[{"position":4294967301,"operation":2,"price":1,"size":1}]})",
       {depth("", 1, 1, 5, Side::Ask, Op::Insert)}},
      {"elements that are not objects", R"({"type":"snapshot","bids":[5,null],"asks":[[1,2],"x"]})", {}, 4},
      {"members that are not arrays are skipped",
       R"({"type":"snapshot","bids":{"position":0,"price":1,"size":1},"asks":null})",
       {}},
      {"empty snapshot", R"({"type":"snapshot","bids":[],"asks":[]})", {}},
      {"no members at all", R"({"type":"snapshot"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RelayMessage message = decode(c.frame);
    ASSERT_EQ(kind_of(message), "SnapshotMessage");
    // Vector equality also compares order and length, so a row that is duplicated, lost or out of
    // place fails here.
    EXPECT_EQ(std::get<SnapshotMessage>(message).inserts, c.inserts);
    EXPECT_EQ(std::get<SnapshotMessage>(message).malformed, c.malformed);
  }
}

// Calls replay_snapshot directly on an object without a "type" member, which shows that the
// function relies on its caller for that check.
TEST_F(RelayDecodeTest, ReplaySnapshotReadsAParsedObject) {
  simdjson::dom::object snapshot;
  // The parsed object lives in parser_ and not in the temporary string, so it can still be used
  // after this statement. Nothing may be parsed with parser_ before the replay below has read it.
  // ASSERT stops the test if there is no object to read.
  ASSERT_EQ(parser_.parse(std::string(R"({"asks":[{"position":2,"price":3.5,"size":7}],"bids":[1]})")).get(snapshot),
            simdjson::SUCCESS);
  const SnapshotMessage replay = replay_snapshot(snapshot);
  EXPECT_EQ(replay.inserts, (std::vector<DepthUpdate>{depth("", 3.5, 7, 2, Side::Ask, Op::Insert)}));
  // The single rejected element is the number 1 in "bids".
  EXPECT_EQ(replay.malformed, 1U);
}

// The symbol is checked on five record types, first for whole frames and then for single rows
// inside a snapshot.
TEST_F(RelayDecodeTest, RefusesRecordsNamingAnotherSymbol) {
  struct Case {
    std::string frame;
    std::string kind;
  };
  // The comparison ignores case, so "abat" matches the subscribed "ABAT". The last row fixes the
  // order of the checks: the trade names another symbol but also lacks its time, and the missing
  // member decides the result.
  const std::vector<Case> cases = {
      {R"({"type":"depth","symbol":"OTHER","position":0,"operation":0,"side":"bid","price":1,"size":1})",
       "OtherSymbolMessage"},
      {R"({"type":"trade","symbol":"OTHER","time":"t","price":1,"size":1})", "OtherSymbolMessage"},
      {R"({"type":"rt_volume","symbol":"OTHER","total_volume":1,"vwap":1})", "OtherSymbolMessage"},
      {R"({"type":"contract_info","symbol":"OTHER","long_name":"A","industry":"B","category":"C"})",
       "OtherSymbolMessage"},
      {R"({"type":"snapshot","symbol":"OTHER","bids":[{"position":0,"price":1,"size":1}]})", "OtherSymbolMessage"},
      // The subscribed symbol in any case, or none named (absent, null, not a string), is taken as ours.
      {R"({"type":"depth","symbol":"abat","position":0,"operation":0,"side":"bid","price":1,"size":1})", "DepthUpdate"},
      {R"({"type":"trade","time":"t","price":1,"size":1})", "TradeUpdate"},
      {R"({"type":"trade","symbol":null,"time":"t","price":1,"size":1})", "TradeUpdate"},
      {R"({"type":"trade","symbol":7,"time":"t","price":1,"size":1})", "TradeUpdate"},
      // An incomplete record stays incomplete, whatever it names.
      {R"({"type":"trade","symbol":"OTHER","price":1,"size":1})", "IncompleteMessage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // The third argument is the subscribed symbol; with it, a complete record that names a
    // different one is refused.
    EXPECT_EQ(kind_of(decode_relay_message(parser_, c.frame, "ABAT")), c.kind);
    // Without a subscribed symbol nothing is refused for its symbol.
    EXPECT_NE(kind_of(decode_relay_message(parser_, c.frame)), "OtherSymbolMessage");
  }
  // Uses the depth frame in the first row, so that row must go on naming "OTHER". The refused
  // message carries the symbol as the frame gave it.
  EXPECT_EQ(std::get<OtherSymbolMessage>(decode_relay_message(parser_, cases[0].frame, "ABAT")).symbol, "OTHER");

  // The snapshot itself names no symbol and is accepted; the check is then repeated for its rows.
  // The first bid names "OTHER" and is left out, the second names none and is kept, at position 0
  // because it gives no position.
  const auto snapshot = decode_relay_message(
      parser_, R"({"type":"snapshot","bids":[{"symbol":"OTHER","price":1,"size":1},{"price":2,"size":2}]})", "ABAT");
  ASSERT_EQ(kind_of(snapshot), "SnapshotMessage");
  EXPECT_EQ(std::get<SnapshotMessage>(snapshot).inserts,
            (std::vector<DepthUpdate>{depth("", 2, 2, 0, Side::Bid, Op::Insert)}));
  // Rows refused for their symbol have a counter of their own, apart from the malformed ones.
  EXPECT_EQ(std::get<SnapshotMessage>(snapshot).other_symbol, 1U);
}

// Each price is tried in a depth update, a trade and a snapshot row, because the three report a
// refusal differently: the first two become an ImpossiblePriceMessage, while a snapshot stays a
// snapshot and loses only the row.
TEST_F(RelayDecodeTest, RefusesPricesNoUsStockHas) {
  // A price as the relay writes it, and whether a row or a print at it is taken.
  struct Case {
    // Kept as text so that the frame contains exactly these characters. Formatting a double could
    // turn 0.00009999 or 1e-10 into another spelling or round it.
    std::string price;
    bool taken;
  };
  // Both bounds belong to the accepted range: 0.0001 and 10000000 are taken, 0.00009999 and
  // 10000000.01 are not. Zero and negative prices fall below the lower bound.
  const std::vector<Case> cases = {
      {"0", false},           {"-1", false},      {"-0.0", false},   {"1e-10", false},
      {"0.00009999", false},  {"0.0001", true},                      // the lowest: a hundredth of a cent
      {"0.0002", true},       {"2.85", true},     {"750000", true},  // a class A share of the highest-priced stock
      {"9999999.99", true},   {"10000000", true},                    // the bound itself
      {"10000000.01", false}, {"1e300", false},   {"-1e300", false}, {"922337203685477.5807", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("price " + c.price);
    // Holds the name for refused prices only. A taken price is compared with the record's own
    // name, which differs between depth and trade.
    const std::string expected = c.taken ? "" : "ImpossiblePriceMessage";
    // Operation 1 with size 5 is an update that leaves a row in place, so its price has to pass
    // the check. With a delete or a size of 0 it would not be checked, as the loop further down
    // shows.
    const auto depth_kind = kind_of(decode(
        "{\"type\":\"depth\",\"position\":0,\"operation\":1,\"side\":\"bid\",\"price\":" + c.price + ",\"size\":5}"));
    EXPECT_EQ(depth_kind, c.taken ? "DepthUpdate" : expected);
    const auto trade_kind = kind_of(decode("{\"type\":\"trade\",\"time\":\"t\",\"price\":" + c.price + ",\"size\":5}"));
    EXPECT_EQ(trade_kind, c.taken ? "TradeUpdate" : expected);
    const auto snapshot = decode("{\"type\":\"snapshot\",\"bids\":[{\"price\":" + c.price + ",\"size\":5}]}");
    ASSERT_EQ(kind_of(snapshot), "SnapshotMessage");
    EXPECT_EQ(std::get<SnapshotMessage>(snapshot).inserts.size(), c.taken ? 1U : 0U);
    // A refused price is counted here and not as malformed, since the row is well formed and only
    // its value is out of range.
    EXPECT_EQ(std::get<SnapshotMessage>(snapshot).impossible_price, c.taken ? 0U : 1U);
    EXPECT_EQ(std::get<SnapshotMessage>(snapshot).malformed, 0U);

    // A record that removes a row needs no price: a delete, or a size of 0, at any price still removes.
    for (const char* removal : {R"("operation":2,"size":5)", R"("operation":1,"size":0)"}) {
      // The two variants are a delete with a size of 5 and an update with a size of 0. Both must
      // come out as a DepthUpdate even at prices such as 0 or 1e300. Refusing them would leave in
      // the book a row that the relay has removed.
      EXPECT_EQ(kind_of(decode(R"({"type":"depth","position":0,"side":"bid",)" + std::string(removal) +
                               ",\"price\":" + c.price + "}")),
                "DepthUpdate");
    }
  }
  // Not a number at all (JSON has no NaN or infinity: a relay can only send them as text) is malformed, as before.
  for (const char* price : {R"("NaN")", R"("Infinity")", R"("-inf")", "null"}) {
    SCOPED_TRACE(price);
    // The price strings bring their own quotes, so "NaN" arrives as a JSON string and null as a
    // JSON null. Neither is a number, which makes the trade incomplete rather than impossibly
    // priced.
    EXPECT_EQ(kind_of(decode(std::string(R"({"type":"trade","time":"t","size":1,"price":)") + price + "}")),
              "IncompleteMessage");
  }
  // A number JSON cannot hold as a double (1e400) does not parse.
  EXPECT_EQ(kind_of(decode(R"({"type":"trade","time":"t","size":1,"price":1e400})")), "InvalidJson");
}

// Limits count characters and include the ellipsis, which itself takes three bytes in UTF-8.
// Lengths in bytes can therefore exceed the limit even for plain ASCII text.
TEST_F(RelayDecodeTest, CutsLongTextsWithAnEllipsis) {
  // 10 << 20 is 10,485,760 bytes, so the frames built from it also show that very long texts are
  // cut and not refused.
  const std::string huge(10 << 20, 'V');  // 10 MB
  const auto depth_message = decode(R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":1,)"
                                    R"("exchange":")" +
                                    huge + R"("})");
  // The limit for an exchange is 24 characters: 23 of the text plus the ellipsis, which makes 26
  // bytes.
  EXPECT_EQ(std::get<DepthUpdate>(depth_message).exchange, std::string(23, 'V') + "\u2026");
  // Cut by characters, never inside one: 30 three-byte characters become 23 and the ellipsis.
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\u6771";
  const auto trade = decode(R"({"type":"trade","time":"t","price":1,"size":1,"exchange":")" + wide + R"("})");
  // Each character takes three bytes, so 23 of them are 69 of the original 90 bytes. A cut by
  // bytes could end in the middle of a character and leave invalid UTF-8.
  EXPECT_EQ(std::get<TradeUpdate>(trade).exchange, wide.substr(0, 23 * 3) + "\u2026");
  const auto info = decode(R"({"type":"contract_info","long_name":")" + huge + R"(","industry":")" + huge +
                           R"(","category":"Batteries"})");
  // size() counts bytes: 119 ASCII characters and 3 bytes of ellipsis make 122, for a limit of 120
  // characters. The industry below has a limit of 80 in the same way.
  EXPECT_EQ(std::get<CompanyInfo>(info).long_name.size(), 119 + 3);
  EXPECT_EQ(std::get<CompanyInfo>(info).industry.size(), 79 + 3);
  EXPECT_EQ(std::get<CompanyInfo>(info).category, "Batteries");
  // A text at the limit is kept whole.
  EXPECT_EQ(cut_text(std::string(24, 'x'), 24), std::string(24, 'x'));
}

// The order matters: the frames are decoded first and the records are compared only at the end.
// Checking each record right after decoding it would pass even if its text still pointed into the
// parser.
TEST_F(RelayDecodeTest, RecordsOwnTheirTextAcrossParserReuse) {
  // One parser serves a whole connection: records must not point into its buffers, and a bad frame must
  // not disturb the next one.
  const RelayMessage trade = decode(R"({"type":"trade","time":"09:30:00","price":1.25,"size":5,"exchange":"IEX"})");
  // Parsing this frame reuses the buffers that held the trade's text.
  const RelayMessage snapshot = decode(R"({"type":"snapshot","bids":[{"exchange":"MEMX","price":1,"size":1}]})");
  // A failed parse in the middle must neither change the records already returned nor stop the
  // parser from accepting the next frame.
  EXPECT_EQ(kind_of(decode(R"({"type":"depth", broken)")), "InvalidJson");
  const std::string big = R"({"type":"Status","pad":")" + std::string(1 << 20, 'z') + R"("})";
  // The padding of 1 << 20 bytes is far larger than the earlier frames and makes the parser
  // enlarge its buffers, so text that still pointed into the old ones would be left dangling.
  EXPECT_EQ(kind_of(decode(big)), "StatusMessage");
  const RelayMessage depth_message =
      decode(R"({"type":"depth","position":1,"operation":1,"side":"ask","price":2,"size":3,"exchange":"EDGX"})");

  EXPECT_EQ(std::get<TradeUpdate>(trade), (TradeUpdate{"09:30:00", 1.25, 5, "IEX"}));
  // at(0) throws if the snapshot has no rows, where operator[] would be undefined behaviour.
  EXPECT_EQ(std::get<SnapshotMessage>(snapshot).inserts.at(0).exchange, "MEMX");
  EXPECT_EQ(std::get<DepthUpdate>(depth_message), depth("EDGX", 2, 3, 1, Side::Ask, Op::Update));
}

TEST(RelayOutboundTest, WritesCompactMessagesWithKeysInOrder) {
  // The text is compared as a whole, so the order of the keys and the absence of blanks are part
  // of what is checked.
  EXPECT_EQ(subscribe_message("ABAT"), R"({"action":"subscribe","symbol":"ABAT"})");
  EXPECT_EQ(pong_message(), R"({"action":"pong"})");
  // A symbol is data, never markup: quotes, backslashes and control characters are escaped.
  const std::string odd = "A\"B\\C\n\x01";
  EXPECT_EQ(subscribe_message(odd), R"({"action":"subscribe","symbol":"A\"B\\C\n\u0001"})");
  // Reading the message back gives the original symbol, so the escaping loses nothing.
  EXPECT_EQ(nlohmann::json::parse(subscribe_message(odd)).at("symbol"), odd);
  // Bytes that are not UTF-8 cannot break the message either: they become U+FFFD.
  EXPECT_EQ(nlohmann::json::parse(subscribe_message("AB\xff")).at("symbol"), "AB\xef\xbf\xbd");
}

TEST(RelayUrlTest, AppendsTheKeyAsAQueryParameter) {
  struct Case {
    std::string url;
    // No key and an empty key differ: without one the URL is returned unchanged, while an empty
    // one still appends "api_key=".
    std::optional<std::string> key;
    std::string expected;
  };
  // The separator depends only on whether the URL already has a '?': if so, '&' is added even when
  // the query is empty, so "l2?" becomes "l2?&api_key=K". The parameter goes before a '#', since a
  // fragment is not part of the query. An api_key already present is kept and not replaced.
  // Letters, digits and "-_.~" stay as they are; in "a&b#c=d+e f%" the other characters become
  // %26, %23, %3D, %2B, %20 and %25.
  const std::vector<Case> cases = {
      {"ws://h:30083/api/ws/l2", "K", "ws://h:30083/api/ws/l2?api_key=K"},
      {"ws://h:30083/api/ws/l2?x=1", "K", "ws://h:30083/api/ws/l2?x=1&api_key=K"},
      {"wss://relay.example.com/api/ws/l2?", "K", "wss://relay.example.com/api/ws/l2?&api_key=K"},
      {"ws://h/p?api_key=OLD", "K", "ws://h/p?api_key=OLD&api_key=K"},
      {"ws://h/p", "", "ws://h/p?api_key="},
      {"ws://h/p", "a-Z_0.9~", "ws://h/p?api_key=a-Z_0.9~"},
      {"ws://h/p", "a&b#c=d+e f%", "ws://h/p?api_key=a%26b%23c%3Dd%2Be%20f%25"},
      {"ws://h/p#frag", "K", "ws://h/p?api_key=K#frag"},
      {"ws://h/p?#frag", "K", "ws://h/p?&api_key=K#frag"},
      {"ws://h/p?x&#", "K", "ws://h/p?x&&api_key=K#"},
      // Text that is not a URL still gets the escaped key, before any fragment.
      {"ws://h p?x=1#f", "a b", "ws://h p?x=1&api_key=a%20b#f"},
      // Without a key the URL is used exactly as given.
      {"ws://h:30083/api/ws/l2", std::nullopt, "ws://h:30083/api/ws/l2"},
      {"not a url?#", std::nullopt, "not a url?#"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " + " + c.key.value_or("<none>"));
    EXPECT_EQ(url_with_api_key(c.url, c.key), c.expected);
  }
}

// Builds a URL for each pair of base and key, parses it with Boost.URL as a receiver would, and
// expects the same key back with the rest of the URL undisturbed.
TEST(RelayUrlTest, TheRelayReadsBackTheExactKey) {
  // These keys contain characters that have a meaning in a URL. "%41%" looks partly escaped
  // already and must come back as the same four characters, not as "A%". The last key would add
  // parameters and a fragment of its own if '&', '=' and '#' were not escaped.
  const std::vector<std::string> keys = {
      "a&b", "a#b", "a=b", "a b", "a+b", " lead and trail ", "%41%", "ünïcødé", "?/:", "", "k&api_key=evil&x=2#frag"};
  // One base has no query and the other already has one parameter, so both separators, '?' and
  // '&', are used.
  for (const std::string base : {"ws://127.0.0.1:30083/api/ws/l2", "wss://h/api/ws/luld?x=1"}) {
    for (const auto& key : keys) {
      SCOPED_TRACE(base + " key [" + key + "]");
      const std::string url = url_with_api_key(base, key);
      // The parsed result is a view into url, which therefore has to outlive it.
      const auto parsed = boost::urls::parse_uri(url);
      ASSERT_TRUE(parsed) << url;
      // An unescaped '#' in a key would start a fragment here and cut the key short.
      EXPECT_FALSE(parsed->has_fragment());
      EXPECT_EQ(std::string(parsed->encoded_path()), std::string(boost::urls::parse_uri(base)->encoded_path()));
      // Whether the relay decodes '+' as a blank (form style) or not, it sees one api_key with the exact key.
      for (const bool space_as_plus : {false, true}) {
        // The first option decides whether '+' is decoded as a blank. Both settings must give the
        // same key, which works because a plus is written as %2B and a blank as %20, so no bare
        // '+' is left to interpret.
        const auto params = parsed->params(boost::urls::encoding_opts(space_as_plus, false, false));
        // Has to be an ASSERT: the next line dereferences the result of find, which is the end
        // iterator when the parameter is missing.
        ASSERT_EQ(params.count("api_key"), 1U);
        EXPECT_EQ((*params.find("api_key")).value, key);
        // One parameter for the base without a query and two for the one with x=1. A higher number
        // would mean that a key had split into several parameters.
        EXPECT_EQ(params.size(), base.find('?') == std::string::npos ? 1U : 2U);
      }
      // The logged form hides the whole value.
      const std::string masked = mask_url_secrets(url);
      // The masked text must still parse as a URL, with the parameter's name in place and only its
      // value replaced.
      EXPECT_EQ((*boost::urls::parse_uri(masked)->params().find("api_key")).value, "****");
      // The length check leaves out the empty key, which find would report at position 0 in
      // whatever text it searches.
      if (key.size() > 2) {
        EXPECT_EQ(masked.find(key), std::string::npos);
      }
    }
  }
}

// The expected texts are complete, so the rows show both what is hidden and that the rest of the
// input is passed on unchanged.
TEST(RelayUrlTest, MasksEveryApiKeyValue) {
  struct Case {
    std::string url;
    std::string expected;
  };
  // A name is matched after percent-decoding and without regard to case, so API_KEY and api%5Fkey
  // count, while my_api_key and api_keys do not. The name keeps its original spelling in the
  // result. An empty value is masked as well, but a bare "api_key" without '=' has no value and
  // stays. In text that is not a URL a blank does not end the value, so "api_key=abc api_key=x"
  // collapses into a single mask.
  const std::vector<Case> cases = {
      {"ws://h:30083/api/ws/l2?api_key=SECRET", "ws://h:30083/api/ws/l2?api_key=****"},
      {"ws://h/p?x=1&api_key=SECRET&y=2", "ws://h/p?x=1&api_key=****&y=2"},
      {"ws://h/p?api_key=a%26b%20c", "ws://h/p?api_key=****"},
      {"ws://h/p?api_key=A&api_key=B#top", "ws://h/p?api_key=****&api_key=****#top"},
      {"ws://h/p?API_KEY=A&api%5Fkey=B", "ws://h/p?API_KEY=****&api%5Fkey=****"},
      {"ws://h/p?api_key=", "ws://h/p?api_key=****"},
      {"ws://h/p?api_key&x=1", "ws://h/p?api_key&x=1"},
      {"ws://h/p?my_api_key=1&api_keys=2", "ws://h/p?my_api_key=1&api_keys=2"},
      {"ws://h:30083/api/ws/l2", "ws://h:30083/api/ws/l2"},
      {"ws://h/p?x=1", "ws://h/p?x=1"},
      // An empty query before a fragment (found by the fuzzer: Boost.URL 1.81 walked past its end).
      {"ws://h:30083/api/pi/ws/l2?#f", "ws://h:30083/api/pi/ws/l2?#f"},
      {"?#", "?#"},
      {"ws://h/p?&api_key=S#f", "ws://h/p?&api_key=****#f"},
      // Text that is not a URL: everything after api_key= up to '&' or '#' is hidden.
      {"ws://h/p?api_key=a b&x=1", "ws://h/p?api_key=****&x=1"},
      {"ws://h p?API_KEY=abc#frag", "ws://h p?API_KEY=****#frag"},
      {"bad url api_key=abc api_key=x", "bad url api_key=****"},
      {"", ""},
      // A password in the URL is hidden like the key; a user name alone is not a secret.
      {"ws://trader:s3cret@h:30083/api/ws/l2", "ws://trader:****@h:30083/api/ws/l2"},
      {"wss://trader:s3cret@h/p?api_key=K", "wss://trader:****@h/p?api_key=****"},
      {"ws://trader:@h/p", "ws://trader:****@h/p"},
      {"ws://trader@h/p", "ws://trader@h/p"},
      {"ws://trader:s3cret@h p?x=1", "ws://trader:****@h p?x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_url_secrets(c.url), c.expected);
  }
}

// Checks that a port is judged by its numeric value but handed on as the text that was given.
TEST(WsEndpointTest, PortsOutsideOneTo65535AreInvalid) {
  struct Case {
    std::string port;
    bool valid;
  };
  // 4294967297 is 2^32 + 1 and would pass as port 1 if it were narrowed to 32 bits before the
  // range check. "0080" is valid because leading zeros do not change its value, and "8o" ends in a
  // letter.
  const std::vector<Case> cases = {
      {"0", false},  {"1", true},    {"65535", true},       {"65536", false}, {"99999", false},
      {"8o", false}, {"0080", true}, {"4294967297", false}, {"", true},  // empty: the scheme's own port
  };
  for (const auto& c : cases) {
    const std::string url = "ws://127.0.0.1:" + c.port + "/api/ws/l2";
    SCOPED_TRACE(url);
    const auto endpoint = parse_ws_endpoint(url);
    // The result holds either an endpoint or an error, so the message picks whichever is present;
    // it is evaluated only on failure. ASSERT protects the access to the port below.
    ASSERT_EQ(endpoint.has_value(), c.valid) << (endpoint ? endpoint->port : endpoint.error().message);
    if (c.valid) {
      // An empty port becomes "80", the default for ws. Other ports come back as written, so
      // "0080" stays "0080".
      EXPECT_EQ(endpoint->port, c.port.empty() ? "80" : c.port);
    }
  }
}

}  // namespace
}  // namespace quillmark
