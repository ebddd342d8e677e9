#pragma once
// How a function in this program says it failed: it returns a `Result<T>`, which holds either the value
// (a `T`; nothing for `Result<>`) or an `Error` with the text to log or show. Use it for every operation
// that can fail for a reason the caller passes on; use std::optional only for a value that may simply be
// absent, and exceptions only for what no caller handles (cancellation, out of memory). Where a failure
// carries more than its text (e.g. `OpenFailure`, with the HTTP status), that type is the second argument;
// it has a `message` too.
//
// Reading one: `if (!result) ... result.error().message`; the value is `*result` (or `result->member`),
// only after checking. Returning one: `return value;` (`return {};` for `Result<>`) or `return fail(text);`.

#include <stdexcept>
#include <string>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

namespace quillmark {

/// Why an operation failed, in words fit for the log and the page. Made by `fail`, so that nothing else
/// (a path, a string meant as the value) turns into an error by accident.
class Error {
 public:
  Error() = default;

  std::string message;

  bool operator==(const Error&) const = default;

 private:
  explicit Error(std::string text) : message(std::move(text)) {}
  friend Error fail(std::string message);
};

/// The error `message`: `return fail("HOME is not set");`.
[[nodiscard]] inline Error fail(std::string message) { return Error(std::move(message)); }

/// A `T` (nothing for `Result<>`), or the reason there is none.
template <class T = void, class E = Error>
using Result = boost::system::result<T, E>;

/// What `Result::value()` throws when it holds an error (found by argument-dependent lookup).
template <class E>
requires requires(const E& e) { std::string(e.message); }
[[noreturn]] void throw_exception_from_error(const E& error, const boost::source_location& /*where*/) {
  throw std::runtime_error(error.message);
}

}  // namespace quillmark
