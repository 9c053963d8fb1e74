// A plain reading of a whole multipart body, for the fuzz targets to hold the push parser
// (and the field reader on it) against. It looks at the body as one string, finds each
// delimiter with a search of the whole text and reads each header block line by line, so
// it shares nothing with the parser's state machine but the grammar:
//
//   body        = preamble delimiter *( SP / HTAB ) CRLF part
//                 *( delimiter *( SP / HTAB ) CRLF part )
//                 delimiter "--" *( SP / HTAB ) CRLF epilogue
//   delimiter   = CRLF "--" boundary      ; the body reads as though it began with CRLF
//   part        = *( header-line ) CRLF content
//   header-line = first-byte *name-byte ":" *( SP / HTAB ) *value-byte CRLF
//                 *( 1*( SP / HTAB ) *value-byte CRLF )          ; folding
//
// and the parser's promises: the first failure in byte order is the one reported (a byte
// is checked against the grammar before it is counted against a limit; a header is
// decoded when the line after it starts); content past which the body ends is reported
// but for a tail that could still begin a delimiter.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/forms/form_limits.h"

namespace fuzz {

struct reference_part {
  std::map<std::string, std::string> headers;  // names lower-cased, a later one replacing
  std::string content;                         // as reported
  bool ended = false;                          // a delimiter followed the content
};

struct reference_reading {
  std::vector<reference_part> parts;
  bool done = false;    // the close delimiter and its CRLF were read
  std::string failure;  // the failure's what() when the body fails, else empty
};

reference_reading read_multipart(std::string_view body, std::string_view boundary,
                                 const ruelle::forms::form_limits& limits);

}  // namespace fuzz
