// The server's live connections, and how they end when the server stops.
//
// Stopping has two steps. stop(): connections waiting for their next request close at
// once; the others finish the request in progress, answer it with "connection: close"
// and end. end_grace(), once the grace period is over: connections waiting on the
// network (a body still arriving, an answer not yet taken by the client) close at once,
// and every later socket operation gets at most connection::hurried_limit; a handler
// still working (a registration inside its store sequence) finishes and its answer is
// still sent. When the last connection ends after stop(), `on_drained` runs.
#pragma once

#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <functional>

#include "src/http/connection.h"

namespace ruelle::http {

class connection_set {
 public:
  // Adds a connection; it stays until remove(). A connection added after stop() is
  // closed at once. The set does not own its connections: each must be removed before
  // it is destroyed. REQUIRES: `conn` is in no set.
  void add(connection& conn);
  // REQUIRES: `conn` was added and not yet removed.
  void remove(connection& conn);

  bool stopping() const noexcept { return stopping_; }
  std::size_t size() const noexcept { return live_.size(); }

  void stop();
  void end_grace();

  std::function<void()> on_drained;

 private:
  void drained_check();
  // Linked through the connections themselves: joining the set allocates nothing.
  boost::intrusive::list<connection, boost::intrusive::member_hook<connection, boost::intrusive::list_member_hook<>,
                                                                   &connection::place>>
      live_;
  bool stopping_ = false;
  bool hurried_ = false;
};

}  // namespace ruelle::http
