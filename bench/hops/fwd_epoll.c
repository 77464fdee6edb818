/* Single-threaded epoll TCP forwarder: every client and its upstream
 * connection on one event loop, non-blocking, one 64 KiB buffer per
 * direction. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>

#include "fwd_common.h"

enum { kBuf = 64 * 1024, kEvents = 256 };

struct conn;

struct side {
  struct conn* c;
  int i;  /* 0: client, 1: upstream */
};

/* Bytes read from fd[i] waiting to be written to fd[1 - i]. */
struct dir {
  char buf[kBuf];
  size_t off, len;
  int eof; /* fd[i] ended its input */
  int shut; /* fd[1 - i] shut down for writing */
};

struct conn {
  int fd[2];
  uint32_t events[2];
  struct side side[2];
  struct dir d[2];
  int dead;
  struct conn* next_dead;
};

static int ep;
static struct conn* graveyard;

static void nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

static void kill_conn(struct conn* c) {
  if (c->dead) return;
  c->dead = 1;
  for (int i = 0; i < 2; i++) close(c->fd[i]);
  c->next_dead = graveyard;
  graveyard = c;
}

/* Interest of fd[i]: readable while its direction's buffer is empty,
 * writable while the other direction has bytes for it. */
static void update(struct conn* c) {
  for (int i = 0; i < 2; i++) {
    uint32_t want = 0;
    if (!c->d[i].eof && c->d[i].len == 0) want |= EPOLLIN;
    if (c->d[1 - i].len > 0) want |= EPOLLOUT;
    if (want != c->events[i]) {
      struct epoll_event ev = {.events = want, .data.ptr = &c->side[i]};
      epoll_ctl(ep, EPOLL_CTL_MOD, c->fd[i], &ev);
      c->events[i] = want;
    }
  }
}

/* Writes what direction i holds; returns -1 on a broken connection. */
static int flush(struct conn* c, int i) {
  struct dir* d = &c->d[i];
  while (d->len > 0) {
    ssize_t n = write(c->fd[1 - i], d->buf + d->off, d->len);
    if (n < 0) return errno == EAGAIN ? 0 : -1;
    d->off += (size_t)n;
    d->len -= (size_t)n;
  }
  d->off = 0;
  if (d->eof && !d->shut) {
    shutdown(c->fd[1 - i], SHUT_WR);
    d->shut = 1;
  }
  return 0;
}

static int pump(struct conn* c, int i) {
  struct dir* d = &c->d[i];
  if (d->len > 0 || d->eof) return 0;
  ssize_t n = read(c->fd[i], d->buf, kBuf);
  if (n < 0) return errno == EAGAIN ? 0 : -1;
  if (n == 0) d->eof = 1;
  d->len = (size_t)n;
  return flush(c, i);
}

static void on_event(struct side* s, uint32_t events) {
  struct conn* c = s->c;
  if (c->dead) return;
  int i = s->i;
  /* An error, or a hang-up after the end of input: nothing more can move. */
  if ((events & EPOLLERR) || ((events & EPOLLHUP) && c->d[i].eof)) return kill_conn(c);
  if ((events & EPOLLOUT) && flush(c, 1 - i) < 0) return kill_conn(c);
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && pump(c, i) < 0) return kill_conn(c);
  if (c->d[0].shut && c->d[1].shut) return kill_conn(c);
  update(c);
}

static void add(int l, int port) {
  int down = accept(l, NULL, NULL);
  if (down < 0) return;
  int up = fwd_connect(port);
  if (up < 0) {
    close(down);
    return;
  }
  fwd_nodelay(down);
  nonblock(down);
  nonblock(up);
  struct conn* c = calloc(1, sizeof *c);
  c->fd[0] = down;
  c->fd[1] = up;
  for (int i = 0; i < 2; i++) {
    c->side[i] = (struct side){c, i};
    c->events[i] = EPOLLIN;
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &c->side[i]};
    epoll_ctl(ep, EPOLL_CTL_ADD, c->fd[i], &ev);
  }
}

int main(int argc, char** argv) {
  int port = fwd_target_port(argc, argv);
  int l = fwd_listen();
  ep = epoll_create1(0);
  struct epoll_event lev = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(ep, EPOLL_CTL_ADD, l, &lev);
  struct epoll_event evs[kEvents];
  for (;;) {
    int n = epoll_wait(ep, evs, kEvents, -1);
    for (int k = 0; k < n; k++) {
      if (evs[k].data.ptr == NULL) add(l, port);
      else on_event(evs[k].data.ptr, evs[k].events);
    }
    while (graveyard) {
      struct conn* c = graveyard;
      graveyard = c->next_dead;
      free(c);
    }
  }
}
