#include "src/trace/frame_names.h"

#include <array>
#include <vector>

namespace ruelle::trace {
namespace {

constexpr std::string_view include_root_marker = "/include/";

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_operator_char(char c) { return std::string_view{"+-*/%^&|~!=<>,"}.find(c) != std::string_view::npos; }

// True when `out` ends with the keyword "operator" (not with a longer identifier).
bool ends_with_operator_keyword(const std::string& out) {
  constexpr std::string_view keyword = "operator";
  if (!std::string_view{out}.ends_with(keyword)) return false;
  return out.size() == keyword.size() || !is_identifier_char(out[out.size() - keyword.size() - 1]);
}

// Index just past the bracket that closes the one at `open` (counting only that pair), or
// the end of the text when it never closes.
std::size_t skip_balanced(std::string_view text, std::size_t open, char opening, char closing) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == opening) ++depth;
    if (text[i] == closing && --depth == 0) return i + 1;
  }
  return text.size();
}

// Drops " [clone .actor]"-style suffixes and the qualifiers after a parameter list.
std::string_view strip_suffixes(std::string_view name) {
  if (auto clone = name.find(" [clone "); clone != std::string_view::npos) name = name.substr(0, clone);
  constexpr std::array qualifiers = {std::string_view{" const"}, std::string_view{" volatile"},
                                     std::string_view{" &&"}, std::string_view{" &"},
                                     std::string_view{" noexcept"}};
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (auto q : qualifiers) {
      if (name.ends_with(q)) {
        name.remove_suffix(q.size());
        stripped = true;
      }
    }
  }
  return name;
}

// Right after "operator" in `out`: takes the operator's token at name[i] ("()", "[]", a run
// of operator characters, or the space before the words of new, delete or a conversion's
// type) into `out` and moves `i` past it. False, changing nothing, when none is there.
bool take_operator_token(std::string_view name, std::size_t& i, std::string& out, bool& in_operator_words) {
  const std::string_view rest = name.substr(i);
  if (rest.starts_with("()") || rest.starts_with("[]")) {
    out += rest.substr(0, 2);
    i += 2;
    return true;
  }
  if (is_operator_char(name[i])) {
    while (i < name.size() && is_operator_char(name[i])) out += name[i++];
    return true;
  }
  if (name[i] == ' ') {
    in_operator_words = true;
    out += ' ';
    ++i;
    return true;
  }
  return false;
}

}  // namespace

std::string library_of_source(std::string_view path) {
  if (path.starts_with('/')) {
    if (auto root = path.find(include_root_marker); root != std::string_view::npos) {
      return std::string(path.substr(root + include_root_marker.size()));
    }
    return std::string(path);
  }
  // A relative path: resolve "." and ".." steps lexically; ".." steps that climb above
  // the start are dropped, as they only undo the build folder the compiler ran in.
  std::vector<std::string_view> steps;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
      continue;
    }
    steps.push_back(step);
  }
  std::string library;
  for (auto step : steps) {
    if (!library.empty()) library += '/';
    library += step;
  }
  return library;
}

std::string library_of_object(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path = path.substr(slash + 1);
  return std::string(path);
}

std::string simplify_member(std::string_view demangled) {
  const std::string_view name = strip_suffixes(demangled);
  std::string out;
  int brace_depth = 0;
  bool in_operator_words = false;  // after "operator ": new, delete or a conversion's type
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const std::string_view rest = name.substr(i);
    if (ends_with_operator_keyword(out) && !in_operator_words &&
        take_operator_token(name, i, out, in_operator_words))
      continue;
    if (rest.starts_with("(anonymous namespace)")) {
      out += "(anonymous namespace)";
      i += std::string_view{"(anonymous namespace)"}.size();
    } else if (c == '(') {
      i = skip_balanced(name, i, '(', ')');
      in_operator_words = false;
    } else if (c == '<') {
      i = skip_balanced(name, i, '<', '>');
    } else if (c == ' ' && brace_depth == 0 && !in_operator_words) {
      // A space outside any bracket ends a return type or a prefix such as
      // "non-virtual thunk to"; a space before "<" is the demangler's "operator<< <T>".
      if (!rest.starts_with(" <")) out.clear();
      ++i;
    } else {
      if (c == '{') ++brace_depth;
      if (c == '}' && brace_depth > 0) --brace_depth;
      out += c;
      ++i;
    }
  }
  if (out.empty()) return std::string(demangled);
  return out;
}

}  // namespace ruelle::trace
