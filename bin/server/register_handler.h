// The sign-up route: POST /htbin/register.py.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "src/chain/handler.h"

// Reads the multipart form, builds the User and adds it to the user store. It always
// answers: every failure becomes a 200 text/plain reply in French, never a failed
// outcome or a thrown exception. A form past the reader's limits (forms::form_limits)
// gets "Erreur : Formulaire trop volumineux" and its body is read no further; any other
// failure gets "Erreur : " and its text, with each malformed UTF-8 sequence in that text
// replaced by U+FFFD, so that the reply is always valid UTF-8.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the route is known by.
boost::asio::awaitable<ruelle::http::outcome> _registerHandler(const ruelle::http::request& request);
