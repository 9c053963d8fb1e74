#pragma once
// Running a piece of a test as a user whose rights the permission bits bind.

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace ruelle::test_support {

// What `action` returns when an unprivileged user runs it, or its failure's text.
// Permission bits do not bind root, so as root the action runs in a child process that has
// become the user "nobody" (which needs the right to enter the folders it uses); otherwise
// it runs here.
inline std::string as_unprivileged(const std::function<std::string()>& action) {
  const auto text_of = [&]() -> std::string {
    try {
      return action();
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  if (::geteuid() != 0) return text_of();
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    constexpr uid_t nobody = 65534;
    const std::string text = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 ? text_of() : "cannot become nobody";
    [[maybe_unused]] const auto sent = ::write(channel[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

}  // namespace ruelle::test_support
