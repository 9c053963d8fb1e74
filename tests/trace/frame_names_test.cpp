/*
 * Runs three name-shortening functions over tables of inputs and wanted outputs. simplify_member
 * cuts a demangled symbol down to its qualified name, library_of_source shortens a source path
 * where it can, and library_of_object keeps an object file's own name. Each table also holds names
 * that must come back unchanged.
 */
#include "src/trace/frame_names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ruelle::trace {
namespace {

// Views are enough because the rows are built from string literals, which also lets the tables be
// constexpr.
struct name_case {
  std::string_view in;
  std::string_view want;
};

// Return types, parameters, template arguments, trailing qualifiers and clone suffixes go.
// Brackets cannot simply be stripped, though: in operator<<, operator-> and operator[] they are
// part of the name, and (anonymous namespace) and {unnamed type#1} stay whole. operator_count
// shows that a name which merely begins with the word operator is an ordinary one, and a lone
// opening bracket comes back as it is.
TEST(frame_names, simplifies_members) {
  constexpr name_case cases[] = {
      {"main", "main"},
      {"__libc_start_main", "__libc_start_main"},
      {"ruelle::trace::stack_block_of(std::__exception_ptr::exception_ptr const&)",
       "ruelle::trace::stack_block_of"},
      {"void std::vector<int, std::allocator<int> >::_M_range_check(unsigned long) const",
       "std::vector::_M_range_check"},
      {"unsigned long ruelle::count<int>(std::vector<int, std::allocator<int> > const&)", "ruelle::count"},
      {"std::pair<int, int> ruelle::split(std::basic_string_view<char, std::char_traits<char> >)",
       "ruelle::split"},
      {"ruelle::(anonymous namespace)::throw_from_named_function()",
       "ruelle::(anonymous namespace)::throw_from_named_function"},
      {"ruelle::f(int)::{lambda(int)#1}::operator()(int) const", "ruelle::f::{lambda#1}::operator()"},
      {"ruelle::f()::{unnamed type#1}::g()", "ruelle::f::{unnamed type#1}::g"},
      {"std::basic_ostream<char, std::char_traits<char> >& std::operator<< <std::char_traits<char> >"
       "(std::basic_ostream<char, std::char_traits<char> >&, char const*)",
       "std::operator<<"},
      {"ruelle::version::operator<(ruelle::version const&) const", "ruelle::version::operator<"},
      {"ruelle::ptr::operator->() const", "ruelle::ptr::operator->"},
      {"ruelle::table::operator[](unsigned long) &&", "ruelle::table::operator[]"},
      {"operator delete[](void*)", "operator delete[]"},
      {"ruelle::name::operator std::basic_string<char, std::char_traits<char>, std::allocator<char> >() const",
       "ruelle::name::operator std::basic_string"},
      {"ruelle::size::operator unsigned long() const", "ruelle::size::operator unsigned long"},
      {"ruelle::serve(ruelle::request const&) [clone .actor]", "ruelle::serve"},
      {"ruelle::serve(ruelle::request const&) [clone .cold] [clone .isra.0]", "ruelle::serve"},
      {"non-virtual thunk to ruelle::sink::write(char const*)", "ruelle::sink::write"},
      {"std::_Function_handler<void (), ruelle::g()::{lambda()#1}>::_M_invoke(std::_Any_data const&)",
       "std::_Function_handler::_M_invoke"},
      {"decltype (({parm#1}.begin)()) std::begin<std::vector<int> >(std::vector<int>&)", "std::begin"},
      {"boost::asio::detail::awaitable_frame_base<boost::asio::any_io_executor>::await_transform<"
       "boost::asio::detail::co_spawn_dispatch>(boost::asio::detail::co_spawn_dispatch)::"
       "{lambda(auto:1&&)#1}::operator()<boost::asio::detail::awaitable_thread<"
       "boost::asio::any_io_executor>*>(boost::asio::detail::awaitable_thread<"
       "boost::asio::any_io_executor>*&&) const",
       "boost::asio::detail::awaitable_frame_base::await_transform::{lambda#1}::operator()"},
      {"ruelle::operator_count(int)", "ruelle::operator_count"},
      {"", ""},
      {"(", "("},
  };
  // The input is printed on a mismatch, since all rows share this line.
  for (const auto& c : cases) EXPECT_EQ(simplify_member(c.in), c.want) << c.in;
}

// Relative paths lose their dot steps and detours, so build/../src/http/session.cpp becomes
// src/http/session.cpp. System headers are cut after their include folder, the compiler's own deep
// one among them, while /opt/elsewhere/x.cpp, which lies under no such folder, is left whole.
TEST(frame_names, names_libraries_of_sources) {
  constexpr name_case cases[] = {
      {"src/http/session.cpp", "src/http/session.cpp"},
      {"./src/http/session.cpp", "src/http/session.cpp"},
      {"build/../src/http/session.cpp", "src/http/session.cpp"},
      {"../tests/trace/failure_trace_test.cpp", "tests/trace/failure_trace_test.cpp"},
      {"/usr/include/boost/asio/impl/co_spawn.hpp", "boost/asio/impl/co_spawn.hpp"},
      {"/usr/include/c++/12/bits/stl_vector.h", "c++/12/bits/stl_vector.h"},
      {"/usr/include/x86_64-linux-gnu/c++/12/bits/gthr-default.h", "x86_64-linux-gnu/c++/12/bits/gthr-default.h"},
      {"/usr/local/include/nlohmann/json.hpp", "nlohmann/json.hpp"},
      {"/usr/lib/gcc/x86_64-linux-gnu/12/include/backtrace.h", "backtrace.h"},
      {"/opt/elsewhere/x.cpp", "/opt/elsewhere/x.cpp"},
  };
  for (const auto& c : cases) EXPECT_EQ(library_of_source(c.in), c.want) << c.in;
}

// What follows the last slash remains, version suffix included. A name without a slash, even an
// empty one, is returned unchanged.
TEST(frame_names, names_libraries_of_objects) {
  constexpr name_case cases[] = {
      {"/lib/x86_64-linux-gnu/libc.so.6", "libc.so.6"},
      {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "libstdc++.so.6"},
      {"ruelle", "ruelle"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(library_of_object(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ruelle::trace
