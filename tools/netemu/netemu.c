/* netemu: a user-space link emulator for tests (the kernel here has no netem).
 *
 * Joins two network namespaces with a pair of TUN devices ("tA" in the first, "tB"
 * in the second) and forwards the IP packets between them, per direction, with a
 * one-way delay, random loss, duplication and reordering (a reordered packet is held
 * back by an extra delay, so later ones overtake it), an optional rate limit
 * (serialisation on the link and a tail-drop queue), and an outage window in which
 * every packet is lost. Packets up to 64 KiB pass. The caller gives the devices
 * their addresses and MTU; the emulator prints "netemu up" on standard error once
 * both exist, and exits by itself after the duration, printing its counts.
 *
 * usage: netemu --a NS --b NS [--delay-ab MS] [--delay-ba MS] [--loss PCT] [--dup PCT]
 *               [--reorder PCT] [--reorder-delay MS] [--rate MBIT] [--queue PKTS]
 *               [--outage START_S LENGTH_S] [--duration S] [--seed N]
 * Loss, duplication and reordering apply to both directions; --loss-ab/--loss-ba
 * set one direction's loss.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define MAX_PACKET 65536
#define MAX_QUEUED 65536

typedef struct {
  uint64_t due_ns, order;
  uint32_t len;
  unsigned char *data;
} Packet;

typedef struct {
  Packet *heap; /* by due time, then arrival order */
  unsigned count;
  uint64_t delay_ns, last_due, link_free_ns, order;
  double loss, rate_bps;
  unsigned qlimit;
  uint64_t in, lost, outage, dropped_queue, duplicated, reordered, out;
  int in_fd, out_fd;
  const char *name;
} Dir;

static double dup_share, reorder_share;
static uint64_t reorder_ns, outage_start_ns, outage_len_ns, start_ns;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static uint64_t rng_state = 88172645463325252ull;
static double rnd01(void) {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return (double)(rng_state >> 11) * (1.0 / 9007199254740992.0);
}

static int before(const Packet *a, const Packet *b) {
  return a->due_ns < b->due_ns || (a->due_ns == b->due_ns && a->order < b->order);
}

static void heap_push(Dir *d, Packet p) {
  unsigned i = d->count++;
  d->heap[i] = p;
  while (i > 0) {
    unsigned parent = (i - 1) / 2;
    if (!before(&d->heap[i], &d->heap[parent])) break;
    Packet t = d->heap[i]; d->heap[i] = d->heap[parent]; d->heap[parent] = t;
    i = parent;
  }
}

static void heap_pop(Dir *d) {
  free(d->heap[0].data);
  d->heap[0] = d->heap[--d->count];
  unsigned i = 0;
  for (;;) {
    unsigned l = 2 * i + 1, r = l + 1, m = i;
    if (l < d->count && before(&d->heap[l], &d->heap[m])) m = l;
    if (r < d->count && before(&d->heap[r], &d->heap[m])) m = r;
    if (m == i) break;
    Packet t = d->heap[i]; d->heap[i] = d->heap[m]; d->heap[m] = t;
    i = m;
  }
}

static int open_tun_in_ns(const char *ns, const char *ifname) {
  char path[512];
  snprintf(path, sizeof path, "/run/netns/%s", ns);
  int nsfd = open(path, O_RDONLY | O_CLOEXEC);
  if (nsfd < 0) { perror(path); exit(1); }
  if (setns(nsfd, CLONE_NEWNET) < 0) { perror("setns"); exit(1); }
  close(nsfd);
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) { perror("/dev/net/tun"); exit(1); }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) { perror("TUNSETIFF"); exit(1); }
  return fd;
}

static void queue_copy(Dir *d, const unsigned char *p, uint32_t len, uint64_t due) {
  if (d->count >= MAX_QUEUED) { d->dropped_queue++; return; }
  Packet q;
  q.due_ns = due;
  q.order = d->order++;
  q.len = len;
  q.data = malloc(len);
  if (!q.data) { d->dropped_queue++; return; }
  memcpy(q.data, p, len);
  heap_push(d, q);
}

static void enqueue(Dir *d, const unsigned char *p, uint32_t len, uint64_t now) {
  d->in++;
  /* Three draws a packet whatever the shares, so a seed gives the same fates. */
  const double loss_draw = rnd01(), dup_draw = rnd01(), reorder_draw = rnd01();
  const uint64_t since = now - start_ns;
  if (outage_len_ns && since >= outage_start_ns && since < outage_start_ns + outage_len_ns) { d->outage++; return; }
  if (loss_draw < d->loss) { d->lost++; return; }
  if (d->qlimit && d->rate_bps > 0 && d->link_free_ns > now &&
      (double)(d->link_free_ns - now) * d->rate_bps / 8e9 / 1500.0 > d->qlimit) { d->dropped_queue++; return; }
  uint64_t depart = now;
  if (d->rate_bps > 0) { /* serialisation on a bottleneck link */
    uint64_t start = d->link_free_ns > now ? d->link_free_ns : now;
    d->link_free_ns = start + (uint64_t)(len * 8.0 * 1e9 / d->rate_bps);
    depart = d->link_free_ns;
  }
  uint64_t due = depart + d->delay_ns;
  if (due < d->last_due) due = d->last_due; /* in order unless reordered */
  if (reorder_draw < reorder_share) {
    d->reordered++;
    queue_copy(d, p, len, due + reorder_ns);
  } else {
    d->last_due = due;
    queue_copy(d, p, len, due);
  }
  if (dup_draw < dup_share) {
    d->duplicated++;
    queue_copy(d, p, len, due);
  }
}

static void flush(Dir *d, uint64_t now) {
  while (d->count && d->heap[0].due_ns <= now) {
    ssize_t w = write(d->out_fd, d->heap[0].data, d->heap[0].len);
    if (w < 0 && errno == EAGAIN) break;
    d->out++;
    heap_pop(d);
  }
}

static volatile sig_atomic_t stop;
static void on_signal(int s) { (void)s; stop = 1; }

static void usage(const char *self) {
  fprintf(stderr,
          "usage: %s --a NS --b NS [--delay-ab MS] [--delay-ba MS] [--loss PCT] [--loss-ab PCT] [--loss-ba PCT]\n"
          "          [--dup PCT] [--reorder PCT] [--reorder-delay MS] [--rate MBIT] [--queue PKTS]\n"
          "          [--outage START_S LENGTH_S] [--duration S] [--seed N]\n",
          self);
  exit(2);
}

int main(int argc, char **argv) {
  static const struct option options[] = {
      {"a", required_argument, 0, 'a'},        {"b", required_argument, 0, 'b'},
      {"delay-ab", required_argument, 0, 'd'}, {"delay-ba", required_argument, 0, 'e'},
      {"loss", required_argument, 0, 'l'},     {"loss-ab", required_argument, 0, 'x'},
      {"loss-ba", required_argument, 0, 'y'},  {"dup", required_argument, 0, 'u'},
      {"reorder", required_argument, 0, 'r'},  {"reorder-delay", required_argument, 0, 'R'},
      {"rate", required_argument, 0, 't'},     {"queue", required_argument, 0, 'q'},
      {"outage", required_argument, 0, 'o'},   {"duration", required_argument, 0, 'T'},
      {"seed", required_argument, 0, 's'},     {0, 0, 0, 0}};
  const char *ns_a = 0, *ns_b = 0;
  double duration = 60;
  Dir ab, ba;
  memset(&ab, 0, sizeof ab);
  memset(&ba, 0, sizeof ba);
  ab.name = "A->B";
  ba.name = "B->A";
  int c;
  while ((c = getopt_long(argc, argv, "", options, 0)) != -1) {
    switch (c) {
    case 'a': ns_a = optarg; break;
    case 'b': ns_b = optarg; break;
    case 'd': ab.delay_ns = (uint64_t)(atof(optarg) * 1e6); break;
    case 'e': ba.delay_ns = (uint64_t)(atof(optarg) * 1e6); break;
    case 'l': ab.loss = ba.loss = atof(optarg) / 100.0; break;
    case 'x': ab.loss = atof(optarg) / 100.0; break;
    case 'y': ba.loss = atof(optarg) / 100.0; break;
    case 'u': dup_share = atof(optarg) / 100.0; break;
    case 'r': reorder_share = atof(optarg) / 100.0; break;
    case 'R': reorder_ns = (uint64_t)(atof(optarg) * 1e6); break;
    case 't': ab.rate_bps = ba.rate_bps = atof(optarg) * 1e6; break;
    case 'q': ab.qlimit = ba.qlimit = (unsigned)atoi(optarg); break;
    case 'o':
      if (optind >= argc) usage(argv[0]);
      outage_start_ns = (uint64_t)(atof(optarg) * 1e9);
      outage_len_ns = (uint64_t)(atof(argv[optind++]) * 1e9);
      break;
    case 'T': duration = atof(optarg); break;
    case 's': rng_state ^= strtoull(optarg, 0, 10) * 0x9E3779B97F4A7C15ull; break;
    default: usage(argv[0]);
    }
  }
  if (!ns_a || !ns_b) usage(argv[0]);
  ab.heap = calloc(MAX_QUEUED, sizeof(Packet));
  ba.heap = calloc(MAX_QUEUED, sizeof(Packet));
  if (!ab.heap || !ba.heap) { perror("calloc"); return 1; }
  int fa = open_tun_in_ns(ns_a, "tA"), fb = open_tun_in_ns(ns_b, "tB");
  ab.in_fd = fa; ab.out_fd = fb; ba.in_fd = fb; ba.out_fd = fa;
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  start_ns = now_ns();
  fprintf(stderr, "netemu up\n");
  const uint64_t end = start_ns + (uint64_t)(duration * 1e9);
  static unsigned char buf[MAX_PACKET];
  while (!stop) {
    uint64_t now = now_ns();
    if (now >= end) break;
    flush(&ab, now);
    flush(&ba, now);
    uint64_t next = end;
    if (ab.count && ab.heap[0].due_ns < next) next = ab.heap[0].due_ns;
    if (ba.count && ba.heap[0].due_ns < next) next = ba.heap[0].due_ns;
    struct pollfd pf[2] = {{fa, POLLIN, 0}, {fb, POLLIN, 0}};
    const uint64_t wait = next > now ? next - now : 0;
    struct timespec ts = {(time_t)(wait / 1000000000ull), (long)(wait % 1000000000ull)};
    if (ppoll(pf, 2, &ts, NULL) <= 0) continue;
    now = now_ns();
    for (int i = 0; i < 2; i++) {
      if (!(pf[i].revents & POLLIN)) continue;
      Dir *d = i == 0 ? &ab : &ba;
      for (int k = 0; k < 64; k++) { /* drain a batch */
        ssize_t r = read(pf[i].fd, buf, sizeof buf);
        if (r <= 0) break;
        enqueue(d, buf, (uint32_t)r, now);
      }
    }
  }
  Dir *ds[2] = {&ab, &ba};
  for (int i = 0; i < 2; i++)
    fprintf(stderr, "%s: in %llu out %llu lost %llu outage %llu dropped(queue) %llu duplicated %llu reordered %llu\n",
            ds[i]->name, (unsigned long long)ds[i]->in, (unsigned long long)ds[i]->out,
            (unsigned long long)ds[i]->lost, (unsigned long long)ds[i]->outage,
            (unsigned long long)ds[i]->dropped_queue, (unsigned long long)ds[i]->duplicated,
            (unsigned long long)ds[i]->reordered);
  return 0;
}
