// The static lookup over arbitrary decoded path segments (separated by the byte 0xFF,
// which UTF-8 never holds), answered by the static handler from a small site made once
// in a temporary folder. Beside the site root lie a folder with a secret and a sibling
// whose name starts with the root's; inside the root, links lead to a folder and a file
// inside and to a folder and a file outside. Checks:
// - the answer is 200, 301 or 404;
// - a 200 sends a file whose real path lies strictly under the root;
// - a 301 answers a directory inside the root, at redirect_location of the URL;
// - when the path built from the segments, its "." and ".." resolved lexically, is
//   neither the root nor below it, the answer is 404, whatever the file system holds
//   there, and nothing in the folders beside the root is opened or read (inotify);
// - is_inside agrees with a comparison of path components on that lexical path, and
//   lexically_normal, is_lexically_normal and lexically_within (whose reading of the
//   steps after the root alone is the usual candidate's shortcut) with the target's own
//   normalisation.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "src/parse/text_codec.h"
#include "src/static/static_handler.h"
#include "src/static/static_lookup.h"

namespace {

namespace fs = std::filesystem;
using namespace ruelle;
using namespace ruelle::static_site;

void require(bool ok) {
  if (!ok) std::abort();
}

// The site, made on first use and removed at exit.
class site {
 public:
  site() {
    std::string pattern = (fs::temp_directory_path() / "ruelle-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr);
    base_ = fs::canonical(pattern);
    const fs::path www = base_ / "site";
    for (const char* dir : {"site/docs/sub", "site/empty", "site/dirindex/index.html", "secret", "site2"})
      fs::create_directories(base_ / dir);
    for (const char* file : {"site/index.html", "site/a b.txt", "site/docs/index.html", "site/docs/page.html",
                             "site/docs/sub/index.html", "secret/passwd", "secret/index.html", "site2/x.html"})
      std::ofstream(base_ / file) << file;
    fs::create_directory_symlink("docs", www / "in");
    fs::create_symlink("docs/page.html", www / "page");
    fs::create_directory_symlink("../secret", www / "out");
    fs::create_symlink("../secret/passwd", www / "outfile");
    handler_.emplace(static_handler::create(www.string(), "index.html"));
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    require(watch_ >= 0);
    for (const char* outside : {"secret", "site2"})
      require(::inotify_add_watch(watch_, (base_ / outside).c_str(), IN_OPEN | IN_ACCESS) >= 0);
  }
  ~site() {
    ::close(watch_);
    fs::remove_all(base_);
  }

  const static_handler& handler() const { return *handler_; }

  // True when something beside the root was opened or read since the last call.
  bool outside_touched() const {
    bool touched = false;
    alignas(inotify_event) char events[4096];
    while (::read(watch_, events, sizeof events) > 0) touched = true;
    return touched;
  }

 private:
  fs::path base_;
  int watch_ = -1;
  std::optional<static_handler> handler_;
};

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// An absolute path with "." and ".." resolved on the text alone.
std::string lexical_normal(std::string_view path) {
  std::vector<std::string_view> kept;
  for (const auto part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (const auto part : kept) out += "/" + std::string(part);
  return out.empty() ? "/" : out;
}

bool strictly_under(std::string_view root, std::string_view path) {
  const auto r = components(root), p = components(path);
  return p.size() > r.size() && std::equal(r.begin(), r.end(), p.begin());
}

bool within(std::string_view root, std::string_view path) { return path == root || strictly_under(root, path); }

std::string encoded(std::string_view segment) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : segment) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += {'%', hex[b >> 4], hex[b & 15]};
    }
  }
  return out;
}

// The real path of the file a 200 sends: its open descriptor's when it has one.
std::string sent_file(const http::file_body& body) {
  if (body.opened) return fs::read_symlink("/proc/self/fd/" + std::to_string(body.opened.get())).string();
  return fs::canonical(body.path).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const site the_site;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  http::request request;
  request.method = "GET";
  request.url = {"http", std::nullopt, "h", std::nullopt, "", ""};
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\xFF', start), input.size());
    request.segments.emplace_back(input.substr(start, end - start));
    request.url.path += "/" + encoded(request.segments.back());
    start = end + 1;
  }
  // The request reader lets only UTF-8 segments through.
  for (const auto& segment : request.segments)
    if (parse::find_invalid_utf8(segment) != std::string_view::npos) return 0;
  if (request.segments == std::vector<std::string>{""}) request.segments.clear();

  const std::string& root = the_site.handler().root();
  const std::string candidate = build_candidate_path(root, request.segments);
  const std::string lexical = lexical_normal(candidate);
  require(is_inside(root, lexical) == strictly_under(root, lexical));
  require(lexically_normal(candidate) == lexical);
  require(is_lexically_normal(candidate) == (lexical == candidate));
  std::string storage;
  const std::optional<std::string_view> kept = lexically_within(root, candidate, storage);
  require(kept.has_value() == within(root, lexical) && (!kept || *kept == lexical));

  the_site.outside_touched();
  const http::response response = the_site.handler()(request);
  require(within(root, lexical) || !the_site.outside_touched());
  switch (response.status()) {
    case 200: {
      const auto* body = std::get_if<http::file_body>(&response.content());
      require(body != nullptr && strictly_under(root, sent_file(*body)));
      break;
    }
    case 301:
      require(response.header("location") == redirect_location(request.url));
      require(fs::is_directory(build_candidate_path(root, request.segments)));
      break;
    case 404:
      return 0;
    default:
      require(false);
  }
  require(within(root, lexical));
  return 0;
}
