// What a session answers a request with: the Request formed from the header it read, the
// handling chain's outcome for it, and the response that outcome stands for. Failures
// never leave these functions as exceptions: they come back as outcomes. A Request that
// cannot be formed is reported on the console here; the chain's failures are the logging
// step's to report (logging_step.h). Used on the event loop's thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <string>

#include "src/chain/handler.h"
#include "src/console/console.h"
#include "src/http/request_reader.h"
#include "src/net/response_writer.h"
#include "src/net/session.h"

namespace ruelle::net {

// What a session reads and forms each request into, used again for its next request so
// that the lists and strings of a usual request are allocated once, not per request: the
// header as read, and the Request.
struct request_storage {
  http::request_head head;
  http::request req;

  // Lets go of storage grown past a usual request's, so that a session waiting among the
  // parked ones does not keep what one very large header made it take.
  void shed_if_large() {
    constexpr std::size_t usual_text = 8 * 1024, usual_fields = 64;
    if (head.line.capacity() <= usual_text && head.raw.headers.text_capacity() <= usual_text &&
        head.raw.headers.field_capacity() <= usual_fields && req.headers.text_capacity() <= usual_text &&
        req.headers.field_capacity() <= usual_fields)
      return;
    *this = request_storage{};
  }
};

// Forms the Request into `storage.req` (its body `body`) and hands it to the handling
// chain: what the chain gives back, or at once 400 for a method or URL that cannot be
// used and the failure of anything else that fails; failures to form the Request are
// reported on the console as request failures. The listener's address on `socket` stands
// in for a missing Host. `storage`, `body` and the chain must outlive the work handed
// back.
chain::pending start_answer(const boost::asio::ip::tcp::socket& socket, http::body_source& body,
                            const session_context& context, request_storage& storage);

// The response to send for the chain's outcome: its answer, or 500 for a failure.
http::response answer_for(chain::outcome& result);

// 400, text/plain "Bad Request".
http::response bad_request();

}  // namespace ruelle::net
