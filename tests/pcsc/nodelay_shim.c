/* Preloaded into pcscd by the PC/SC stack test. vpcd talks to the card emulator over
 * TCP in small messages, and with Nagle's algorithm on each one waits for the
 * previous one's acknowledgement: about 45 ms per APDU, seconds per request. Every
 * socket pcscd accepts gets TCP_NODELAY; on its Unix sockets the option simply fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

static int without_delay(int fd) {
    if (fd >= 0) {
        int on = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

int accept(int fd, struct sockaddr* address, socklen_t* length) {
    int (*real)(int, struct sockaddr*, socklen_t*) =
        (int (*)(int, struct sockaddr*, socklen_t*))dlsym(RTLD_NEXT, "accept");
    return without_delay(real(fd, address, length));
}

int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
    int (*real)(int, struct sockaddr*, socklen_t*, int) =
        (int (*)(int, struct sockaddr*, socklen_t*, int))dlsym(RTLD_NEXT, "accept4");
    return without_delay(real(fd, address, length, flags));
}
