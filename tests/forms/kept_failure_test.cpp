/*
 * Checks that a kept_failure stores one exception and throws it again at each rethrow_if_kept,
 * with its type and data intact. Nothing kept means nothing thrown, and a second keep replaces the
 * first.
 */
#include "src/forms/kept_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace ruelle::forms {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Keeps what `fault` throws, as a reader's catch block does.
template <class Fault>
void keep_thrown(kept_failure& kept, Fault fault) {
  try {
    fault();
  } catch (...) {
    // std::current_exception gives a non-null pointer only while an exception is being handled, so
    // it has to be taken inside this block.
    kept.keep(std::current_exception());
  }
}

TEST(kept_failure, nothing_kept_throws_nothing) {
  const kept_failure kept;
  EXPECT_NO_THROW(kept.rethrow_if_kept());
}

TEST(kept_failure, throws_the_kept_failure_at_every_call) {
  kept_failure kept;
  keep_thrown(kept, [] { throw std::out_of_range("first"); });
  for (int call = 0; call < 3; ++call)
    EXPECT_THAT([&] { kept.rethrow_if_kept(); }, ThrowsMessage<std::out_of_range>(StrEq("first"))) << call;
}

TEST(kept_failure, keeps_the_type_and_what_it_carries) {
  kept_failure kept;
  keep_thrown(kept, [] { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); });
  for (int call = 0; call < 2; ++call) {
    try {
      kept.rethrow_if_kept();
      // Reached only when rethrow_if_kept returns; without it a call that throws nothing would
      // pass unnoticed.
      ADD_FAILURE() << "nothing thrown at call " << call;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::io_error) << call;
    }
  }
}

TEST(kept_failure, a_later_failure_takes_the_place_of_the_earlier) {
  kept_failure kept;
  keep_thrown(kept, [] { throw std::runtime_error("first"); });
  keep_thrown(kept, [] { throw std::invalid_argument("second"); });
  EXPECT_THAT([&] { kept.rethrow_if_kept(); }, ThrowsMessage<std::invalid_argument>(StrEq("second")));
}

}  // namespace
}  // namespace ruelle::forms
