#pragma once
// What a feed's text looks like to someone keeping a record of it: every text frame as it arrived, and the start of
// each session, before anything is decoded.

#include <string_view>

namespace quillmark {

/// Told of a feed's sessions and frames on the feed's task, before decoding. Must never wait: it runs once per frame
/// on the path of the live feed.
class FeedTap {
 public:
  virtual ~FeedTap() = default;
  /// A session has been subscribed (the feed's book, if any, starts empty).
  virtual void on_session() = 0;
  /// One text frame, exactly as received.
  virtual void on_frame(std::string_view text) = 0;
};

}  // namespace quillmark
