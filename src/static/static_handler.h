#pragma once
#include <filesystem>
#include <string>
#include "src/http/request.h"
#include "src/http/response.h"
namespace ruelle {
class static_handler {
 public:
  static static_handler create(std::string path, std::string doc) {
    if (!std::filesystem::is_directory(path))
      throw std::runtime_error("A directory corresponding to fileSystemPath \"" + path + "\" could not be found");
    static_handler h; h.root_ = std::filesystem::canonical(path).string(); return h;
  }
  http::response operator()(const http::request&) const { return http::response(404, {}, http::text_body{"Not Found"}); }
 private:
  std::string root_;
};
}
