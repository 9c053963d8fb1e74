#include "bin/server/register_handler.h"

boost::asio::awaitable<ruelle::http::response> _registerHandler(const ruelle::http::request&) {
  co_return ruelle::http::response(200, {{"content-type", "text/plain"}},
                                   ruelle::http::text_body{"Erreur : Formulaire absent"});
}
