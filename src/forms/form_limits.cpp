/*
 * Puts together the text of a form_too_large failure from the limit that was passed and its number
 * in force.
 */
#include "src/forms/form_limits.h"

#include <string>

namespace ruelle::forms {
namespace {

std::string too_large_text(form_too_large::limit which, const form_limits& limits) {
  switch (which) {
    case form_too_large::limit::value:
      return "Form too large: a field value is longer than " + std::to_string(limits.value_bytes) + " bytes";
    case form_too_large::limit::header_block:
      return "Form too large: a part header block is longer than " + std::to_string(limits.header_block_bytes) +
             " bytes";
    // Leaves the switch for the return after it, so that every path returns a text; with
    // limits.parts at 64 it ends in "more than 64 parts".
    case form_too_large::limit::parts:
      break;
  }
  return "Form too large: more than " + std::to_string(limits.parts) + " parts";
}

}  // namespace

form_too_large::form_too_large(limit which, const form_limits& limits)
    : std::runtime_error(too_large_text(which, limits)) {}

}  // namespace ruelle::forms
