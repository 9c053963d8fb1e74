// The least a server that keeps nothing between requests can do for a small static file:
// bench/static_vs_nginx.sh runs it beside the real servers so that the table shows where
// the floor of "look the file up anew for every request" lies on this machine.
//
// Per request it makes the system calls such a server cannot do without, and no others:
// one recv of the request; the file opened by its path under the root, refusing links
// (openat2 RESOLVE_NO_SYMLINKS); its status (fstat); for a 200 or a range, its bytes
// (pread, at most 4 KB); one sendmsg of head and body; close. It parses nothing beyond
// the target and whether "If-Modified-Since:" or "Range: bytes=A-B" appear, answers a
// conditional request 304 without comparing dates, writes no log and no Date, and serves
// bodies of at most 4 KB only (a larger one is cut to its first 4 KB: not a real answer).
// Level-triggered epoll on one thread; a request is assumed to arrive in one piece.
//
//   cc -O2 -o floor bench/no_cache_floor.c && ./floor SITE PORT
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

enum { body_limit = 4096 };

static void accept_all(int listener, int poll) {
  const int one = 1;
  int c;
  while ((c = accept4(listener, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = c};
    epoll_ctl(poll, EPOLL_CTL_ADD, c, &ev);
  }
}

// Answers the request in `req` on `c`; false when the connection is to be closed.
static int answer(int c, char* req, char* path, size_t root_length) {
  static char head[512], body[body_limit];
  char* target = strchr(req, ' ');
  char* end = target ? strchr(target + 1, ' ') : NULL;
  if (!end || (size_t)(end - target) + root_length >= 4096) return 0;
  memcpy(path + root_length, target + 1, (size_t)(end - target - 1));
  path[root_length + (size_t)(end - target - 1)] = '\0';

  struct open_how how = {.flags = O_RDONLY | O_CLOEXEC, .resolve = RESOLVE_NO_SYMLINKS};
  const int f = (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  struct iovec parts[2] = {{head, 0}, {body, 0}};
  int n = 1;
  struct stat st;
  if (f < 0 || fstat(f, &st) != 0) {
    parts[0].iov_len = (size_t)snprintf(head, sizeof head, "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n");
  } else if (strstr(end, "\nIf-Modified-Since:")) {
    parts[0].iov_len = (size_t)snprintf(
        head, sizeof head, "HTTP/1.1 304 Not Modified\r\nlast-modified: %ld\r\n\r\n", (long)st.st_mtime);
  } else {
    long long first = 0, last = st.st_size - 1;
    const char* range = strstr(end, "\nRange: bytes=");
    if (range) sscanf(range + 14, "%lld-%lld", &first, &last);
    long long length = last - first + 1;
    if (length > body_limit) length = body_limit;
    const ssize_t got = pread(f, body, (size_t)length, first);
    parts[1].iov_len = got > 0 ? (size_t)got : 0;
    n = 2;
    parts[0].iov_len =
        (size_t)snprintf(head, sizeof head,
                         "HTTP/1.1 %s\r\ncontent-type: text/html\r\nlast-modified: %ld\r\n"
                         "content-length: %zu\r\n\r\n",
                         range ? "206 Partial Content" : "200 OK", (long)st.st_mtime, parts[1].iov_len);
  }
  if (f >= 0) close(f);
  struct msghdr message = {.msg_iov = parts, .msg_iovlen = (size_t)n};
  return sendmsg(c, &message, MSG_NOSIGNAL) >= 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SITE PORT\n", argv[0]);
    return 2;
  }
  static char path[4096 + 1];
  const size_t root_length = strlen(argv[1]);
  if (root_length >= 2048) return 2;
  memcpy(path, argv[1], root_length);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in at = {.sin_family = AF_INET,
                           .sin_port = htons((uint16_t)atoi(argv[2])),
                           .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (bind(listener, (struct sockaddr*)&at, sizeof at) != 0 || listen(listener, 1024) != 0) {
    perror("listen");
    return 1;
  }
  const int poll = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = listener};
  epoll_ctl(poll, EPOLL_CTL_ADD, listener, &ev);
  static char req[16384];
  struct epoll_event ready[256];
  for (;;) {
    const int count = epoll_wait(poll, ready, 256, -1);
    for (int i = 0; i < count; ++i) {
      const int c = ready[i].data.fd;
      if (c == listener) {
        accept_all(listener, poll);
        continue;
      }
      const ssize_t got = recv(c, req, sizeof req - 1, 0);
      if (got <= 0) {
        close(c);
        continue;
      }
      req[got] = '\0';
      if (!answer(c, req, path, root_length)) close(c);
    }
  }
}
