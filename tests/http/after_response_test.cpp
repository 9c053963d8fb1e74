/*
 * Checks, row by row, what is decided for a connection after a response, given what is known about
 * the request and its body.
 */
#include "src/http/after_response.h"

#include <gtest/gtest.h>

#include <string>

namespace ruelle::http {
namespace {

std::string str(after_response a) {
  switch (a) {
    case after_response::keep:
      return "keep";
    case after_response::drain:
      return "drain";
    case after_response::linger:
      return "linger";
    case after_response::close:
      return "close";
  }
  // Reached only by a value outside the cases above; with no default, compilers can warn about an
  // enumerator that lacks a case.
  return "?";
}

// Facts go by position: keep-alive, body unread, reading begun, held back for 100 Continue, body
// length. The limit is inclusive: drain_limit drains, one byte more lingers, and an unknown length
// drains.
TEST(after_response, decision_table) {
  struct row {
    const char* name;
    exchange_facts facts;
    const char* want;
  };
  const row rows[] = {
      {"body read, keep-alive", {true, false, false, false, std::nullopt}, "keep"},
      {"body read, close asked", {false, false, false, false, std::nullopt}, "close"},
      {"untouched body, length known and small", {true, true, false, false, 1000}, "drain"},
      {"untouched body, exactly the limit", {true, true, false, false, drain_limit}, "drain"},
      {"untouched body, one byte past the limit", {true, true, false, false, drain_limit + 1}, "linger"},
      {"untouched chunked body (length unknown)", {true, true, false, false, std::nullopt}, "drain"},
      {"body the handler stopped reading", {true, true, true, false, 10}, "linger"},
      {"body held back for 100 Continue", {true, true, false, true, 10}, "linger"},
      {"untouched body, close asked", {false, true, false, false, 10}, "linger"},
  };
  for (const auto& r : rows) EXPECT_EQ(str(decide_after_response(r.facts)), r.want) << r.name;
}

}  // namespace
}  // namespace ruelle::http
