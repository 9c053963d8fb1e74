#include "src/trace/stack_block.h"

#include <algorithm>
#include <array>

namespace ruelle::trace {
namespace {

// The tables that say which frames fold. Library prefixes are matched against
// stack_frame::library; adjust them here and the tests in stack_block_test.cpp.

// The C and C++ runtime and Boost: installed headers (named from the include root) and
// shared objects (named by file name).
constexpr std::array core_library_prefixes = {
    std::string_view{"boost/"},
    std::string_view{"c++/"},
    std::string_view{"bits/"},
    std::string_view{"ext/"},
    std::string_view{"x86_64-linux-gnu/"},
    std::string_view{"sanitizer/"},
    std::string_view{"libc.so"},
    std::string_view{"libc-"},
    std::string_view{"libm.so"},
    std::string_view{"libgcc_s"},
    std::string_view{"libstdc++"},
    std::string_view{"ld-linux"},
    std::string_view{"libasan"},
    std::string_view{"libubsan"},
    std::string_view{"liblsan"},
    std::string_view{"libclang_rt"},
    std::string_view{"libboost_"},
};

// C start-up and thread entry code: linked into the executable (crt1.o) or into libc,
// named by symbol because it has no source file.
constexpr std::array runtime_entry_members = {
    std::string_view{"_start"},
    std::string_view{"__libc_start_main"},
    std::string_view{"__libc_start_call_main"},
    std::string_view{"start_thread"},
    std::string_view{"clone"},
    std::string_view{"clone3"},
    std::string_view{"__clone3"},
};

// The generic HTTP server layer: the session (which forms the Request, frames and writes
// the Response) and the waits between its requests, the cascade, the handler machinery, the logging step and the
// listener. Not the route table (src/chain/router.*), not the handlers: their frames are what the operator wants
// to see. A row ending in "/" names a whole folder, one ending in "." a file with its header.
constexpr std::array server_layer_prefixes = {
    std::string_view{"src/net/session."},          std::string_view{"src/net/session_answer."},
    std::string_view{"src/net/session_parking."},  std::string_view{"src/net/connection_waits."},
    std::string_view{"src/net/listener."},         std::string_view{"src/http/request_forming."},
    std::string_view{"src/http/request_framing."}, std::string_view{"src/http/url_normal_form."},
    std::string_view{"src/http/plain_request."},   std::string_view{"src/http/wire."},
    std::string_view{"src/chain/cascade."},        std::string_view{"src/chain/handler."},
    std::string_view{"src/chain/logging_step."},
};

// The code that captures, names and draws stack traces: all of its room.
constexpr std::array formatter_prefixes = {std::string_view{"src/trace/"}};

// The event loop and the resumption of coroutines.
constexpr std::array async_library_prefixes = {
    std::string_view{"boost/asio/"},
    std::string_view{"boost/beast/"},
    std::string_view{"boost/context/"},
    std::string_view{"c++/12/coroutine"},
};
constexpr std::array async_member_prefixes = {
    std::string_view{"boost::asio::"},
    std::string_view{"boost::beast::"},
    std::string_view{"boost::context::"},
    std::string_view{"std::coroutine_handle"},
    std::string_view{"std::__n4861::coroutine_handle"},
};

// Our own files are named from the project root; a build that does not map the root
// away names them by absolute path, which is matched by its tail.
template <std::size_t n>
bool has_project_prefix_in(std::string_view library, const std::array<std::string_view, n>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [library](std::string_view prefix) {
    if (library.starts_with(prefix)) return true;
    for (auto at = library.find(prefix); at != std::string_view::npos; at = library.find(prefix, at + 1)) {
      if (at > 0 && library[at - 1] == '/') return true;
    }
    return false;
  });
}

template <std::size_t n>
bool has_prefix_in(std::string_view text, const std::array<std::string_view, n>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [text](std::string_view prefix) { return text.starts_with(prefix); });
}

using fold_rule = bool (*)(const stack_frame&);

bool pass1_folds(const stack_frame& frame) { return is_core_library_frame(frame) || is_server_layer_frame(frame); }

bool pass2_folds(const stack_frame& frame) {
  return is_core_library_frame(frame) || is_formatter_frame(frame) ||
         (is_async_machinery_frame(frame) && !frame.line);
}

// A retained frame with the verdict of its pass, so that pass 2 can still tell a frame it
// shortened from one it kept as it was.
struct kept_frame {
  stack_frame frame;
  bool foldable;
};

// Step 1 of a pass: walking from the outermost frame inwards, each run of consecutive
// foldable frames shrinks to its outermost frame. Returns the kept frames innermost first.
std::vector<kept_frame> retain(const stack_segment& segment, fold_rule folds) {
  std::vector<kept_frame> kept;
  for (auto frame = segment.rbegin(); frame != segment.rend(); ++frame) {
    const bool foldable = folds(*frame);
    if (!foldable || kept.empty() || !kept.back().foldable) kept.push_back({*frame, foldable});
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

stack_segment fold_pass1(const stack_segment& segment) {
  stack_segment out;
  for (auto& kept : retain(segment, pass1_folds)) out.push_back(std::move(kept.frame));
  return out;
}

stack_segment fold_pass2(const stack_segment& segment) {
  auto kept = retain(segment, pass2_folds);
  for (auto& k : kept) {
    if (!k.foldable) continue;
    k.frame.library = std::string(short_library_name(k.frame.library));
    k.frame.line.reset();
    k.frame.column.reset();
  }
  if (kept.size() > 1 && kept.front().foldable) kept.erase(kept.begin());
  stack_segment out;
  for (auto& k : kept) out.push_back(std::move(k.frame));
  return out;
}

// Folds every segment and keeps the survivors; when none survives, keeps the folded
// outermost segment alone.
stack_trace run_pass(const stack_trace& trace, stack_segment (*fold)(const stack_segment&),
                     bool (*survives)(const stack_segment&)) {
  stack_trace folded;
  for (const auto& segment : trace) folded.push_back(fold(segment));
  stack_trace out;
  for (const auto& segment : folded) {
    if (survives(segment)) out.push_back(segment);
  }
  if (out.empty() && !folded.empty()) out.push_back(std::move(folded.back()));
  return out;
}

bool survives_pass1(const stack_segment& segment) { return segment.size() >= 2; }

bool survives_pass2(const stack_segment& segment) {
  return segment.size() >= 2 || (segment.size() == 1 && segment.front().line.has_value());
}

std::string location_of(const stack_frame& frame) {
  std::string location = frame.library;
  if (frame.line) {
    location += ' ';
    location += std::to_string(*frame.line);
    if (frame.column) {
      location += ':';
      location += std::to_string(*frame.column);
    }
  }
  return location;
}

}  // namespace

stack_frame unparsed_frame(std::string whole_line) {
  return stack_frame{"unparsed", std::nullopt, std::nullopt, std::move(whole_line), true};
}

bool is_core_library_frame(const stack_frame& frame) {
  if (frame.unparsed) return false;
  if (has_prefix_in(frame.library, core_library_prefixes)) return true;
  // Start-up code has no source file, so its library is an object name without a "/".
  return frame.library.find('/') == std::string::npos &&
         std::find(runtime_entry_members.begin(), runtime_entry_members.end(), frame.member) !=
             runtime_entry_members.end();
}

bool is_server_layer_frame(const stack_frame& frame) {
  return !frame.unparsed && has_project_prefix_in(frame.library, server_layer_prefixes);
}

bool is_formatter_frame(const stack_frame& frame) {
  return !frame.unparsed && has_project_prefix_in(frame.library, formatter_prefixes);
}

bool is_async_machinery_frame(const stack_frame& frame) {
  return !frame.unparsed && (has_prefix_in(frame.library, async_library_prefixes) ||
                             has_prefix_in(frame.member, async_member_prefixes));
}

std::span<const std::string_view> server_layer_files() { return server_layer_prefixes; }
std::span<const std::string_view> formatter_files() { return formatter_prefixes; }

std::string_view short_library_name(std::string_view library) {
  return library.substr(0, library.find_first_of("/\\"));
}

std::string format_stack_block(const stack_trace& trace) {
  const stack_trace folded = run_pass(run_pass(trace, fold_pass1, survives_pass1), fold_pass2, survives_pass2);

  std::size_t width = 0;
  for (const auto& segment : folded) {
    for (const auto& frame : segment) width = std::max(width, location_of(frame).size());
  }

  std::string block;
  bool first_segment = true;
  for (const auto& segment : folded) {
    if (segment.empty()) continue;
    if (!first_segment) {
      block += asynchronous_gap_line;
      block += '\n';
    }
    first_segment = false;
    for (const auto& frame : segment) {
      const std::string location = location_of(frame);
      block += location;
      block.append(width - location.size() + 2, ' ');
      block += frame.member;
      block += '\n';
    }
  }
  return block;
}

}  // namespace ruelle::trace
