// The stack block of the console: a failure's stack trace, folded and laid out as text.
//
// A stack trace is a list of segments, innermost first; a segment holds the frames of one
// uninterrupted stretch of execution, innermost first. Every resumption after an
// asynchronous wait starts a new segment.
//
// This file does no I/O and knows nothing about how a trace was captured: it is a pure
// function from frames to text, so every folding rule is tested on synthetic traces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruelle::trace {

// One frame. `library` says where the code lives: a source path relative to the project
// root for our own code ("src/net/session.cpp"), relative to the include root for
// installed headers ("boost/asio/impl/co_spawn.hpp", "c++/12/bits/stl_vector.h"), or the
// shared object's name where no source is known ("libc.so.6"). `member` is the function.
// An unparsed frame is a line of the runtime's trace that could not be read as a frame:
// its library is "unparsed", its member the whole line, and it is never folded.
struct stack_frame {
  std::string library;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::string member;
  bool unparsed = false;

  friend bool operator==(const stack_frame&, const stack_frame&) = default;
};

// The unparsed frame for a trace line that could not be read.
stack_frame unparsed_frame(std::string whole_line);

using stack_segment = std::vector<stack_frame>;
using stack_trace = std::vector<stack_segment>;

// The line written between two segments (50 characters, without its newline).
inline constexpr std::string_view asynchronous_gap_line = "===== asynchronous gap ===========================";

// Which frames the folding passes fold. Each is a small table of prefixes in
// stack_block.cpp; unparsed frames are none of these.
//   core library:      the C and C++ runtime (libc, libstdc++, the standard headers, the
//                      sanitizer runtimes, C start-up code) and Boost;
//   server layer:      the generic HTTP server (session, request forming and framing, the
//                      response's wire form, cascade, handler machinery, logging step,
//                      listener) - not the route table, not the handlers;
//   formatter's own:   the files that capture, name and draw stack traces;
//   async machinery:   the event loop and coroutine resumption code (Asio, Beast, the
//                      coroutine handles); pass 2 folds it only where it has no line.
bool is_core_library_frame(const stack_frame& frame);
bool is_server_layer_frame(const stack_frame& frame);
bool is_formatter_frame(const stack_frame& frame);
bool is_async_machinery_frame(const stack_frame& frame);

// The project's source files whose frames are the server layer's and the formatter's own,
// as path prefixes from the project root: a folder ("src/trace/") or a file's name and its
// dot ("src/net/session.").
std::span<const std::string_view> server_layer_files();
std::span<const std::string_view> formatter_files();

// The library's short name: the library cut at its first "/" or "\".
std::string_view short_library_name(std::string_view library);

// The stack block of `trace`: both folding passes, then one line per surviving frame,
// innermost first,
//   location padded on the right to the longest location, two spaces, member, newline
// where location = library [+ " " + line [+ ":" + column]], and the asynchronous gap line
// plus a newline between consecutive segments. A trace without frames gives "".
std::string format_stack_block(const stack_trace& trace);

}  // namespace ruelle::trace
