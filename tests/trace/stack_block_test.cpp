/*
 * Checks how a trace becomes the text block that is printed: runs of frames are folded in two
 * passes, segments with too little left are dropped, and the rest is laid out in two columns. One
 * table runs whole traces through format_stack_block and compares the full text; the other tests
 * take the gap line, the frame classes that decide what folds, and the short names. Segments and
 * frames are listed innermost first. One test also reads the source tree, to hold the folding
 * tables against the files on disk.
 */
#include "src/trace/stack_block.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ruelle::trace {
namespace {

// f("lib", line, "member") with an optional column; no_line for frames without one.
constexpr std::optional<std::uint32_t> no_line = std::nullopt;

// The column comes last here so that it can be left out, whereas stack_frame takes it between the
// line and the member. The two are independent: a frame may have a column and no line.
stack_frame f(std::string library, std::optional<std::uint32_t> line, std::string member,
              std::optional<std::uint32_t> column = std::nullopt) {
  return stack_frame{std::move(library), line, column, std::move(member), false};
}

// The library then reads "unparsed", and the whole text is printed where a member would stand.
stack_frame u(std::string whole_line) { return unparsed_frame(std::move(whole_line)); }

// Frames used across the cases, innermost ones first.
const stack_frame handler = f("src/static/file_handler.cpp", 88, "ruelle::static_files::serve");
// Like handler and main_fn, this frame is in no folding table, so it marks a place where a run of
// foldable frames must stop.
const stack_frame parse_date = f("src/static/http_date.cpp", 41, "ruelle::parse_http_date");
const stack_frame main_fn = f("bin/server/main.cpp", 30, "main");
// at, range_check and throw_range are listed here from the outermost inwards, so traces name them
// the other way round. All three count as core and form one run, which at stands for.
const stack_frame at = f("c++/12/bits/stl_vector.h", 1124, "std::vector::at");
const stack_frame range_check = f("c++/12/bits/stl_vector.h", 1103, "std::vector::_M_range_check");
const stack_frame throw_range = f("libstdc++.so.6", no_line, "std::__throw_out_of_range_fmt");
// pump, spawn and run share the short name boost, so only the member printed beside it shows which
// frame a run kept.
const stack_frame pump = f("boost/asio/impl/awaitable.hpp", 760, "boost::asio::detail::awaitable_thread::pump");
const stack_frame spawn = f("boost/asio/impl/co_spawn.hpp", 152, "boost::asio::detail::co_spawn_entry_point");
const stack_frame run = f("boost/asio/detail/impl/scheduler.ipp", 210, "boost::asio::detail::scheduler::run");
const stack_frame libc_main = f("libc.so.6", no_line, "__libc_start_main");
// Core because of both halves together: the library is the bare program name and the member is
// _start. Neither the member start nor a library such as src/http/_start.cpp would do.
const stack_frame start = f("ruelle", no_line, "_start");
// cascade, logging and session are server layer frames. They fold in pass 1 along with core
// frames, but a run whose outermost frame is one of them keeps its full location, as in
// src/net/session.cpp 77, and gets no short name.
const stack_frame cascade = f("src/chain/cascade.cpp", 25, "ruelle::chain::cascade::operator()");
const stack_frame logging = f("src/chain/logging_step.cpp", 60, "ruelle::chain::logging_step::operator()");
const stack_frame session = f("src/net/session.cpp", 77, "ruelle::http::session::serve");
// Lies beside cascade under src/chain yet is no server layer frame, so it is kept.
const stack_frame router = f("src/chain/router.cpp", 19, "ruelle::http::router::operator()");
// capture and note are formatter frames, which fold in pass 2. A segment of capture and pump
// therefore still has two frames after pass 1.
const stack_frame capture = f("src/trace/throw_hook.cpp", 50, "__cxa_throw");
const stack_frame note = f("src/trace/failure_trace.cpp", 33, "ruelle::trace::note_async_resume");

struct block_case {
  std::string_view name;
  stack_trace trace;
  std::string_view want;
};

// An example: in throw_range, range_check, at, handler, main_fn the three core frames shrink to
// at, which is then a foldable innermost frame and is dropped. The longest location left,
// src/static/file_handler.cpp 88, has 30 characters, so main_fn's location of 22 gets 10 spaces,
// two more than the difference. A segment needs two frames to survive pass 1; after pass 2 one is
// enough if it has a line. When no segment qualifies, the outermost is retained.
const std::vector<block_case>& block_cases() {
  static const std::vector<block_case> cases = {
      {"empty trace", {}, ""},
      {"trace of empty segments", {{}, {}}, ""},
      {"frames of our own code are kept as they are",
       {{parse_date, handler, main_fn}},
       "src/static/http_date.cpp 41     ruelle::parse_http_date\n"
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "bin/server/main.cpp 30          main\n"},
      {"a run of core frames shrinks to its outermost frame with the short name",
       {{handler, pump, spawn, run, main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "boost                           boost::asio::detail::scheduler::run\n"
       "bin/server/main.cpp 30          main\n"},
      {"runs of server layer frames shrink in pass 1 and keep their location",
       {{router, cascade, logging, session, main_fn}},
       "src/chain/router.cpp 19  ruelle::http::router::operator()\n"
       "src/net/session.cpp 77   ruelle::http::session::serve\n"
       "bin/server/main.cpp 30   main\n"},
      {"server layer and core frames fold into one run in pass 1",
       {{handler, cascade, pump, logging, run, main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "boost                           boost::asio::detail::scheduler::run\n"
       "bin/server/main.cpp 30          main\n"},
      {"the innermost foldable frame is dropped after pass 2",
       {{throw_range, range_check, at, handler, main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "bin/server/main.cpp 30          main\n"},
      {"the formatter's own frames are dropped when innermost",
       {{capture, parse_date, main_fn}},
       "src/static/http_date.cpp 41  ruelle::parse_http_date\n"
       "bin/server/main.cpp 30       main\n"},
      {"the formatter's own frames fold with core frames into one run",
       {{capture, at, note, handler, main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "bin/server/main.cpp 30          main\n"},
      {"a foldable outermost frame stays, with its short name",
       {{handler, run, libc_main, start}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "ruelle                          _start\n"},
      {"unparsed frames are never folded and break runs",
       {{u("#3 0xdeadbeef in ???"), pump, u("garbage"), spawn, run, main_fn}},
       "unparsed                #3 0xdeadbeef in ???\n"
       "boost                   boost::asio::detail::awaitable_thread::pump\n"
       "unparsed                garbage\n"
       "boost                   boost::asio::detail::scheduler::run\n"
       "bin/server/main.cpp 30  main\n"},
      {"a frame with a column shows line:column and the padding follows the longest location",
       {{f("src/a.cpp", 7, "ruelle::a", 12), f("src/bb.cpp", 1234, "ruelle::bb", 5), main_fn}},
       "src/a.cpp 7:12          ruelle::a\n"
       "src/bb.cpp 1234:5       ruelle::bb\n"
       "bin/server/main.cpp 30  main\n"},
      {"a column without a line is not written",
       {{f("src/a.cpp", no_line, "ruelle::a", 12), main_fn}},
       "src/a.cpp               ruelle::a\n"
       "bin/server/main.cpp 30  main\n"},
      {"asynchronous machinery without a line folds in pass 2",
       {{handler, f("failure_trace_test", no_line, "std::__n4861::coroutine_handle::resume"),
         f("failure_trace_test", no_line, "boost::asio::io_context::run"), main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "failure_trace_test              boost::asio::io_context::run\n"
       "bin/server/main.cpp 30          main\n"},
      {"asynchronous machinery with a line is kept in pass 2",
       {{handler, f("libcoro/loop.h", 4, "boost::asio::io_context::run"), main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "libcoro/loop.h 4                boost::asio::io_context::run\n"
       "bin/server/main.cpp 30          main\n"},
      {"segments are separated by the gap line and padded together",
       {{parse_date, handler, pump}, {f("src/chain/router.cpp", 5, "ruelle::chain::route"), run, main_fn}},
       "src/static/http_date.cpp 41     ruelle::parse_http_date\n"
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "boost                           boost::asio::detail::awaitable_thread::pump\n"
       "===== asynchronous gap ===========================\n"
       "src/chain/router.cpp 5          ruelle::chain::route\n"
       "boost                           boost::asio::detail::scheduler::run\n"
       "bin/server/main.cpp 30          main\n"},
      {"a segment of one frame does not survive pass 1",
       {{handler, main_fn}, {parse_date}, {router, main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "bin/server/main.cpp 30          main\n"
       "===== asynchronous gap ===========================\n"
       "src/chain/router.cpp 19         ruelle::http::router::operator()\n"
       "bin/server/main.cpp 30          main\n"},
      {"a segment that pass 1 shrinks to one frame does not survive",
       {{handler, main_fn}, {throw_range, pump, run}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "bin/server/main.cpp 30          main\n"},
      {"after pass 2 a single frame with a line survives",
       {{at, handler}, {pump, main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "===== asynchronous gap ===========================\n"
       "bin/server/main.cpp 30          main\n"},
      {"after pass 2 a single frame without a line does not survive",
       {{capture, pump}, {handler, main_fn}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"
       "bin/server/main.cpp 30          main\n"},
      {"when no segment survives pass 1 the outermost one is retained",
       {{parse_date}, {handler}},
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"},
      {"when no segment survives pass 2 the outermost one is retained",
       {{capture, pump}, {note, libc_main}},
       "libc.so.6  __libc_start_main\n"},
      {"a single foldable frame is not dropped as innermost",
       {{pump}},
       "boost  boost::asio::detail::awaitable_thread::pump\n"},
      {"an unparsed innermost frame is not dropped",
       {{u("?? frame ??"), pump, handler}},
       "unparsed                        ?? frame ??\n"
       "boost                           boost::asio::detail::awaitable_thread::pump\n"
       "src/static/file_handler.cpp 88  ruelle::static_files::serve\n"},
  };
  return cases;
}

// The whole text is compared, so a wrong space or a missing final newline fails as surely as a
// lost frame.
TEST(stack_block, folds_and_lays_out_every_case) {
  for (const auto& c : block_cases()) {
    EXPECT_EQ(format_stack_block(c.trace), c.want) << c.name;
  }
}

// The lead takes 23 characters: 5 equals signs, a space, 12 letters, a space, 3 letters and a
// space. That leaves 27 equals signs to reach 50.
TEST(stack_block, gap_line_is_fifty_characters) {
  EXPECT_EQ(asynchronous_gap_line.size(), 50u);
  EXPECT_EQ(asynchronous_gap_line.substr(0, 23), "===== asynchronous gap ");
  EXPECT_EQ(asynchronous_gap_line.find_first_not_of('=', 23), std::string_view::npos);
}

// The text is chosen to look like a Boost.Asio frame, which would be core if it had been parsed.
// As an unparsed frame it must match no table; otherwise it would be folded away instead of
// breaking a run in two.
TEST(stack_block, unparsed_frames_belong_to_no_folding_table) {
  const stack_frame frame = unparsed_frame("boost/asio/x.hpp 3 boost::asio::run");
  EXPECT_EQ(frame.library, "unparsed");
  EXPECT_FALSE(is_core_library_frame(frame));
  EXPECT_FALSE(is_server_layer_frame(frame));
  EXPECT_FALSE(is_formatter_frame(frame));
  EXPECT_FALSE(is_async_machinery_frame(frame));
}

// The flags are not exclusive: a Boost.Asio frame is both core and async.
struct class_case {
  std::string_view library;
  std::string_view member;
  bool core, server, formatter, async;
};

// The near misses matter as much as the hits. src/net/session.cpp is server layer but
// src/net/sessions.cpp is not, so a row must not catch a longer file name by accident. A row also
// matches in the middle of an absolute path, but only where src begins a folder name, so the path
// through xsrc belongs to no class.
TEST(stack_block, classifies_libraries) {
  constexpr class_case cases[] = {
      {"boost/asio/impl/co_spawn.hpp", "boost::asio::co_spawn", true, false, false, true},
      {"boost/json/impl/value.ipp", "boost::json::value::at", true, false, false, false},
      {"c++/12/bits/stl_vector.h", "std::vector::at", true, false, false, false},
      {"c++/12/coroutine", "std::__n4861::coroutine_handle::resume", true, false, false, true},
      {"libstdc++.so.6", "std::__throw_out_of_range_fmt", true, false, false, false},
      {"libc.so.6", "__libc_start_main", true, false, false, false},
      {"libasan.so.8", "__interceptor___cxa_throw", true, false, false, false},
      {"libboost_url.so.1.81.0", "boost::urls::parse_uri", true, false, false, false},
      {"ruelle", "_start", true, false, false, false},
      {"ruelle", "start", false, false, false, false},
      {"src/http/_start.cpp", "_start", false, false, false, false},
      {"src/net/session.cpp", "ruelle::http::session", false, true, false, false},
      {"src/http/request_forming.cpp", "ruelle::http::request_from", false, true, false, false},
      {"src/chain/cascade.cpp", "ruelle::chain::cascade", false, true, false, false},
      {"src/chain/logging_step.cpp", "ruelle::http::log", false, true, false, false},
      {"src/chain/handler.h", "ruelle::chain::run_handler", false, true, false, false},
      {"src/net/listener.cpp", "ruelle::http::listen", false, true, false, false},
      {"src/chain/router.cpp", "ruelle::http::router", false, false, false, false},
      {"src/net/sessions.cpp", "ruelle::http::x", false, false, false, false},
      {"bin/server/main.cpp", "_registerHandler", false, false, false, false},
      {"src/trace/stack_block.cpp", "ruelle::trace::format_stack_block", false, false, true, false},
      {"src/trace/failure_trace.cpp", "ruelle::trace::stack_block_of", false, false, true, false},
      {"src/trace/stack_capture.cpp", "ruelle::trace::record_throw", false, false, true, false},
      {"src/trace/frame_walker.cpp", "ruelle::trace::capture_stack", false, false, true, false},
      {"src/trace/throw_hook.cpp", "__cxa_throw", false, false, true, false},
      {"src/trace/any_other.h", "ruelle::trace::x", false, false, true, false},
      {"src/net/connection.cpp", "ruelle::net::connection::arm", false, false, false, false},
      {"src/net/session_answer.cpp", "ruelle::net::start_answer", false, true, false, false},
      {"src/http/url_normal_form.cpp", "ruelle::http::normalize_escapes", false, true, false, false},
      {"src/http/plain_request.cpp", "ruelle::http::form_plain", false, true, false, false},
      {"/home/dev/ruelle/src/trace/throw_hook.cpp", "__cxa_throw", false, false, true, false},
      {"/home/dev/ruelle/src/net/session.cpp", "ruelle::http::session", false, true, false, false},
      {"/home/dev/ruelle/xsrc/net/session.cpp", "ruelle::http::session", false, false, false, false},
      {"nlohmann/json.hpp", "nlohmann::basic_json::at", false, false, false, false},
  };
  for (const auto& c : cases) {
    const stack_frame frame = f(std::string(c.library), 1, std::string(c.member));
    // The member is printed too, because the two ruelle rows share a library and differ only in
    // _start and start.
    EXPECT_EQ(is_core_library_frame(frame), c.core) << c.library << " " << c.member;
    EXPECT_EQ(is_server_layer_frame(frame), c.server) << c.library;
    EXPECT_EQ(is_formatter_frame(frame), c.formatter) << c.library;
    EXPECT_EQ(is_async_machinery_frame(frame), c.async) << c.library << " " << c.member;
  }
}

// A file or folder renamed or moved would leave its row naming nothing, and its frames
// unfolded. A row ending in "/" names a folder, which must hold source files.
TEST(stack_block, every_folding_row_names_a_source_file) {
  const std::filesystem::path root = RUELLE_SOURCE_ROOT;
  for (auto rows : {server_layer_files(), formatter_files()}) {
    for (std::string_view prefix : rows) {
      // A prefix splits at its last slash: src/trace/ would give the folder src/trace and an empty
      // stem, src/net/session. the folder src/net and the stem session.
      const std::filesystem::path folder = root / std::filesystem::path(prefix).parent_path();
      const std::string stem(std::filesystem::path(prefix).filename().string());
      // An empty stem is right only for a folder row. An empty row has one too but ends in no
      // slash, so it fails here even if the root holds source files.
      EXPECT_EQ(stem.empty(), prefix.ends_with('/')) << prefix;
      bool found = false;
      // directory_iterator would throw on a folder that is gone. Skipping it leaves found false,
      // so the row is reported by name and the next ones are still checked.
      if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string name = entry.path().filename().string();
          const bool source = entry.path().extension() == ".cpp" || entry.path().extension() == ".h";
          // Every name starts with an empty stem, so a folder row is met by one source file
          // directly inside it; subfolders are not searched.
          found = found || (source && name.starts_with(stem));
        }
      }
      EXPECT_TRUE(found) << prefix;
    }
  }
}

// Folded core runs are printed under these names, so boost/asio/detail/impl/scheduler.ipp 210
// shows as boost. Either kind of slash ends the name, whichever comes first, and a library without
// one, such as libc.so.6, stays whole.
TEST(stack_block, short_names_cut_at_the_first_separator) {
  EXPECT_EQ(short_library_name("boost/asio/impl/co_spawn.hpp"), "boost");
  EXPECT_EQ(short_library_name("c++/12/bits/stl_vector.h"), "c++");
  EXPECT_EQ(short_library_name("boost\\asio/x.hpp"), "boost");
  EXPECT_EQ(short_library_name("libc.so.6"), "libc.so.6");
}

}  // namespace
}  // namespace ruelle::trace
