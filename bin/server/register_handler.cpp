#include "bin/server/register_handler.h"

#include <algorithm>
#include <string>

#include "bin/server/store_fault_report.h"
#include "bin/user/user.h"
#include "src/forms/field_reader.h"
#include "src/forms/form_request.h"
#include "src/forms/multipart_parser.h"
#include "src/forms/value_decoding.h"
#include "src/parse/text_codec.h"
#include "src/store/store_worker.h"

namespace {

using namespace ruelle;

// The registration's steps, up to the reply text of a registration that did not fail.
boost::asio::awaitable<std::string> register_user(store::store_worker& worker, store_fault_report& faults,
                                                  const http::request& request) {
  field_map fields;
  if (auto form = forms::form_test(request)) {
    forms::field_reader reader(*request.body, form->boundary);
    while (auto field = co_await reader.next()) {
      // Decode each value before asking for the next field; a repeated name replaces the
      // earlier value.
      fields.insert_or_assign(std::move(field->name), forms::decode_value(*form, *field));
    }
  }
  if (fields.empty()) co_return "Erreur : Formulaire absent";
  if (fields.size() != 6) co_return "Erreur : Formulaire mal formé";
  const User user = User::fromUnhashedJson(fields);
  const std::string name = user.username;
  // A named record: GCC 12 mishandles a braced temporary inside a co_await expression.
  store::user_record record{user.username, user.toJson()};
  // The store refuses a user's own text that is not UTF-8: that failure is the user's, any
  // other is the store's (or the server's), and the operator is told of it.
  const bool own_texts_valid = std::ranges::none_of(record.fields, [](const auto& field) {
    return parse::find_invalid_utf8(field.second) != std::string_view::npos;
  });
  store::store_outcome outcome;
  try {
    outcome = co_await worker.add_user(std::move(record));
  } catch (...) {
    if (own_texts_valid) faults(request, std::current_exception());
    throw;
  }
  if (outcome == store::store_outcome::name_taken) co_return "Erreur : Le nom d'utilisateur existe déjà";
  co_return "L'utilisateur " + name + " a bien été enregistré";
}

// The registration's reply, whatever happens.
boost::asio::awaitable<chain::outcome> answer_registration(store::store_worker& worker, store_fault_report& faults,
                                                           const http::request& request) {
  std::string reply;
  try {
    reply = co_await register_user(worker, faults, request);
  } catch (const forms::form_too_large&) {
    reply = "Erreur : Formulaire trop volumineux";
  } catch (...) {
    // A failure's text may quote raw bytes (a reader quoting what it read last, cut
    // anywhere), and the reply is UTF-8 text.
    reply = "Erreur : " + parse::replace_invalid_utf8(chain::failure_text(std::current_exception()));
  }
  co_return http::response(200, {{"content-type", "text/plain"}}, http::text_body{std::move(reply)});
}

}  // namespace

chain::handler ruelle::registration_handler(store::store_worker& worker, store_fault_report& faults) {
  return [&worker, &faults](const http::request& request) -> chain::pending {
    return answer_registration(worker, faults, request);
  };
}
