// How a symbolised frame is named in the stack block: its library and its member.
// Pure text functions, no I/O.
#pragma once

#include <string>
#include <string_view>

namespace ruelle::trace {

// The library of a frame whose source file is known, from the path in the debug
// information:
//   - a path below an include root ("/usr/include/", "/usr/local/include/", a compiler's
//     ".../include/") is named from that root: "boost/asio/impl/co_spawn.hpp",
//     "c++/12/bits/stl_vector.h";
//   - a relative path (our own code: the build maps the project root away) loses a leading
//     "./" and any leading "../" or "build/../" steps: "src/net/session.cpp";
//   - any other path is kept as it is.
std::string library_of_source(std::string_view path);

// The library of a frame known only by its shared object or executable: the file name
// alone ("/lib/x86_64-linux-gnu/libc.so.6" -> "libc.so.6").
std::string library_of_object(std::string_view path);

// The member shown for a demangled function name, simplified for reading: no return
// type, no template arguments, no parameter lists, no cv or reference qualifiers and no
// " [clone .xyz]" suffix. Operator names, "(anonymous namespace)" and lambda names stay:
//   "void std::vector<int, std::allocator<int> >::_M_range_check(unsigned long) const"
//     -> "std::vector::_M_range_check"
//   "ns::f(int)::{lambda(int)#1}::operator()(int) const" -> "ns::f::{lambda#1}::operator()"
// A name it cannot simplify to something non-empty is returned unchanged.
std::string simplify_member(std::string_view demangled);

}  // namespace ruelle::trace
