// Boost.URL compiled into the fuzz build, so that the request-forming target's coverage
// reaches into the URL grammar.
#include <boost/url/src.hpp>
