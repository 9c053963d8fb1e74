// The sign-up route: POST /htbin/register.py.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "src/http/request.h"
#include "src/http/response.h"

// Reads the multipart form, builds the User and adds it to the user store. Every
// outcome, failures included, is a 200 text/plain reply in French; it never throws.
boost::asio::awaitable<ruelle::http::response> _registerHandler(const ruelle::http::request& request);
