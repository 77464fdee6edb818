/* Shared parts of the two minimal TCP forwarders used as the ceiling of the
 * relay benchmarks: listen on 127.0.0.1 (port printed on stdout), connect
 * every accepted client to 127.0.0.1:<target port>. */
#ifndef VX_BENCH_FWD_COMMON_H
#define VX_BENCH_FWD_COMMON_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static void fwd_die(const char* what) {
  perror(what);
  exit(1);
}

static void fwd_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

/* Listens on an ephemeral loopback port and prints it. */
static int fwd_listen(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fwd_die("socket");
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = 0};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (struct sockaddr*)&a, sizeof a) < 0) fwd_die("bind");
  if (listen(fd, 1024) < 0) fwd_die("listen");
  socklen_t len = sizeof a;
  getsockname(fd, (struct sockaddr*)&a, &len);
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  return fd;
}

static int fwd_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&a, sizeof a) < 0) {
    close(fd);
    return -1;
  }
  fwd_nodelay(fd);
  return fd;
}

static int fwd_target_port(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TARGET_PORT\n", argv[0]);
    exit(2);
  }
  return atoi(argv[1]);
}

#endif
