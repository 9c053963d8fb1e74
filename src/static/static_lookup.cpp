/*
 * Computes on path and URL text alone, never asking the file system. A request's segments become a
 * candidate path, which is reduced to its normal form and compared with the root; a directory's
 * default document is then joined on and normalised again. Nothing is shared between calls, but
 * returned views point into the caller's path or storage, so both must outlive the view unchanged.
 */
#include "src/static/static_lookup.h"

namespace ruelle::static_site {

std::string build_candidate_path(std::string_view root, const std::vector<std::string>& segments,
                                 std::string storage) {
  // An upper bound: one "/" is counted for each segment, even those skipped or appended without
  // one, so the appends below never reallocate.
  std::size_t length = root.size();
  for (const std::string& segment : segments) length += segment.size() + 1;
  std::string path = std::move(storage);
  path.reserve(length);
  path = root;
  for (const std::string& segment : segments) {
    if (segment.empty()) continue;
    if (segment.front() == '/') {
      path = segment;
    } else {
      if (!path.ends_with('/')) path += '/';
      path += segment;
    }
  }
  return path;
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::string lexically_normal(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Each kept step was written as "/" plus its name, so cutting at the last "/" drops exactly
      // one step: "/a/b" becomes "/a". An empty result stays empty, which keeps ".." from climbing
      // above "/".
      out.resize(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
      continue;
    }
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "/" : out;
}

bool is_lexically_normal(std::string_view path) noexcept {
  if (path == "/") return true;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    // Three bytes tell "../" from an ordinary name such as "..x", which stays normal. An empty
    // `next` means a trailing "/".
    const std::string_view next = path.substr(slash + 1, 3);  // what follows the "/", up to a step of ".."
    if (next.empty() || next[0] == '/') return false;
    if (next[0] == '.' &&
        (next.size() == 1 || next[1] == '/' || (next[1] == '.' && (next.size() == 2 || next[2] == '/'))))
      return false;
  }
  return true;
}

std::string_view lexically_normal_view(std::string_view path, std::string& storage) {
  if (is_lexically_normal(path)) return path;
  storage = lexically_normal(path);
  return storage;
}

std::optional<std::string_view> lexically_within(std::string_view root, std::string_view path,
                                                 std::string& storage) {
  // The usual candidate is the root, which is normal, followed by normal steps: only the
  // steps need reading. Anything else is read whole below (fuzz_static_lookup holds the
  // two to the same answer).
  if (path.starts_with(root)) {
    const std::string_view steps = path.substr(root.ends_with('/') ? root.size() - 1 : root.size());
    if (steps.empty()) return path;  // the root itself
    // The size test sends "/srv/www/" to the full reading, because is_lexically_normal accepts a
    // lone "/". The test for a leading "/" keeps "/srv/www2" from passing as a step below
    // "/srv/www".
    if (steps.size() > 1 && steps.front() == '/' && is_lexically_normal(steps)) return path;
  }
  const std::string_view normal = lexically_normal_view(path, storage);
  if (normal == root || is_inside(root, normal)) return normal;
  return std::nullopt;
}

bool is_inside(std::string_view root, std::string_view real) noexcept {
  // Refusing equal sizes also keeps the index into `real` below in range.
  if (!real.starts_with(root) || real.size() == root.size()) return false;
  if (root.ends_with('/')) return true;  // root is "/": every other absolute path is below it
  return real[root.size()] == '/' && real.size() > root.size() + 1;
}

// Proves no containment: ".." steps stay, so "/srv/www/../x" under "/srv/www" gives "../x".
std::optional<std::string_view> path_below_root(std::string_view root, std::string_view path) noexcept {
  if (!path.starts_with(root)) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  if (!root.ends_with('/') && !rest.empty() && rest.front() != '/') return std::nullopt;  // "/srv/www2"
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return ".";
  return rest;
}

std::string redirect_location(const http::request_url& url) {
  std::string location = url.scheme + "://";
  if (url.userinfo) location += *url.userinfo + "@";
  location += url.host;
  if (url.port) {
    // The port is dropped only with its own scheme: "https" on port 80 keeps ":80".
    bool default_port = (*url.port == 80 && url.scheme == "http") || (*url.port == 443 && url.scheme == "https");
    if (!default_port) location += ":" + std::to_string(*url.port);
  }
  location += url.path;
  // Added unconditionally, so the caller must first check that the path does not end with "/".
  location += '/';
  if (!url.query.empty()) location += "?" + url.query;
  return location;
}

}  // namespace ruelle::static_site
