/* The loopback floor of a remote_bitbang shift: the same traffic as a
 * BITS-bit shift that reads TDO (3 bytes up and 1 byte down per bit) over
 * 127.0.0.1, with nothing decoded. A server thread answers each read with a
 * byte for every 3 it has taken; the client writes everything in large
 * writes while it reads the answers, both non-blocking, TCP_NODELAY, as our
 * client and server do. Prints the mean and the best of RUNS shifts after
 * one warm-up:
 *   bench/loopback_floor BITS RUNS  ->  "bits 1000000 runs 20 seconds 0.00123 best 0.00101" */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <fcntl.h>

enum { CHUNK = 1 << 18 };

static void die(const char *what) {
    perror(what);
    exit(1);
}

static void tune(int fd) {
    const int one = 1;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK) < 0) die("fcntl");
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

static int waitFor(int fd, short events) {
    struct pollfd p = {fd, events, 0};
    while (poll(&p, 1, 10000) < 0)
        if (errno != EINTR) die("poll");
    return p.revents;
}

/* Answers every 3 bytes with one, per read, until the client closes. */
static void *serve(void *arg) {
    const int listener = *(int *)arg;
    waitFor(listener, POLLIN);
    const int fd = accept(listener, NULL, NULL);
    if (fd < 0) die("accept");
    tune(fd);
    static char in[CHUNK], out[CHUNK];
    memset(out, '1', sizeof out);
    unsigned long long taken = 0, answered = 0;
    for (;;) {
        const ssize_t n = recv(fd, in, sizeof in, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) die("recv");
            waitFor(fd, POLLIN);
            continue;
        }
        taken += (unsigned long long)n;
        while (answered < taken / 3) {
            unsigned long long due = taken / 3 - answered;
            if (due > sizeof out) due = sizeof out;
            const ssize_t m = send(fd, out, (size_t)due, MSG_NOSIGNAL);
            if (m < 0) {
                if (errno != EAGAIN && errno != EINTR) die("send");
                waitFor(fd, POLLOUT);
                continue;
            }
            answered += (unsigned long long)m;
        }
    }
    close(fd);
    return NULL;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* One shift's traffic: all requests out in large writes, answers in large
 * reads, until every answer is in. */
static void shift(int fd, const char *requests, size_t bits) {
    static char in[CHUNK];
    size_t sent = 0, got = 0;
    while (got < bits) {
        const int r = waitFor(fd, (short)(POLLIN | (sent < 3 * bits ? POLLOUT : 0)));
        if (r & POLLIN) {
            const ssize_t n = recv(fd, in, sizeof in, 0);
            if (n == 0) die("server closed");
            if (n > 0) got += (size_t)n;
        }
        if (sent < 3 * bits && (r & POLLOUT)) {
            const ssize_t n = send(fd, requests + sent, 3 * bits - sent, MSG_NOSIGNAL);
            if (n > 0) sent += (size_t)n;
        }
    }
}

int main(int argc, char **argv) {
    const size_t bits = argc > 1 ? (size_t)strtoull(argv[1], NULL, 10) : 1000000;
    const int runs = argc > 2 ? atoi(argv[2]) : 20;
    if (bits == 0 || runs <= 0) {
        fprintf(stderr, "usage: %s BITS RUNS\n", argv[0]);
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener < 0 || bind(listener, (struct sockaddr *)&a, sizeof a) < 0 || listen(listener, 1) < 0 ||
        getsockname(listener, (struct sockaddr *)&a, &length) < 0)
        die("listen");
    pthread_t server;
    if (pthread_create(&server, NULL, serve, (void *)&listener) != 0) die("pthread_create");
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) < 0) die("connect");
    tune(fd);
    char *requests = malloc(3 * bits);
    if (!requests) die("malloc");
    for (size_t i = 0; i < bits; ++i) memcpy(requests + 3 * i, "0R4", 3);
    shift(fd, requests, bits); /* warm-up */
    double total = 0, best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double start = now();
        shift(fd, requests, bits);
        const double s = now() - start;
        total += s;
        if (s < best) best = s;
    }
    const double seconds = total / runs;
    close(fd);
    pthread_join(server, NULL);
    close(listener);
    free(requests);
    printf("bits %zu runs %d seconds %.9f best %.9f\n", bits, runs, seconds, best);
    return 0;
}
