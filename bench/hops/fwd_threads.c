/* Thread-per-connection TCP forwarder: two threads per client, each copying
 * one direction with blocking reads and writes. */
#include <pthread.h>
#include <string.h>

#include "fwd_common.h"

enum { kBuf = 64 * 1024 };

struct pipe_end {
  int from, to;
};

static void* copy_one_way(void* arg) {
  struct pipe_end p = *(struct pipe_end*)arg;
  free(arg);
  char* buf = malloc(kBuf);
  for (;;) {
    ssize_t n = read(p.from, buf, kBuf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(p.to, buf + off, (size_t)(n - off));
      if (w <= 0) goto done;
      off += w;
    }
  }
done:
  free(buf);
  shutdown(p.to, SHUT_WR);
  shutdown(p.from, SHUT_RD);
  return NULL;
}

static void start(int from, int to, pthread_t* t) {
  struct pipe_end* p = malloc(sizeof *p);
  p->from = from;
  p->to = to;
  pthread_create(t, NULL, copy_one_way, p);
}

struct client {
  int down, port;
};

static void* serve(void* arg) {
  struct client c = *(struct client*)arg;
  free(arg);
  int up = fwd_connect(c.port);
  if (up < 0) {
    close(c.down);
    return NULL;
  }
  pthread_t a, b;
  start(c.down, up, &a);
  start(up, c.down, &b);
  pthread_join(a, NULL);
  pthread_join(b, NULL);
  close(up);
  close(c.down);
  return NULL;
}

int main(int argc, char** argv) {
  int port = fwd_target_port(argc, argv);
  int l = fwd_listen();
  for (;;) {
    int fd = accept(l, NULL, NULL);
    if (fd < 0) continue;
    fwd_nodelay(fd);
    struct client* c = malloc(sizeof *c);
    c->down = fd;
    c->port = port;
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&t, &attr, serve, c);
    pthread_attr_destroy(&attr);
  }
}
