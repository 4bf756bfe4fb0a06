/* firstpaint PROGRAM [ARGS...]: starts the program and prints "PID MS", MS
 * the milliseconds from its start until a window of it first shows more
 * than one colour (its background alone is not a paint); the program goes
 * on running. Waits on the server's damage events, 10 seconds at most
 * (MS is then -1). Run it where nothing else makes windows.
 *
 *   cc -O2 bench/firstpaint.c -lX11 -lXdamage -o firstpaint
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

extern char** environ;

static double Ms(const struct timespec* a, const struct timespec* b) {
    return (double)(b->tv_sec - a->tv_sec) * 1e3 + (double)(b->tv_nsec - a->tv_nsec) / 1e6;
}
static int IgnoreErrors(Display* d, XErrorEvent* e) {
    (void)d, (void)e;
    return 0;
}

/* more than one colour in the window */
static int Painted(Display* dpy, Window w) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, w, &wa) || wa.map_state != IsViewable) return 0;
    XImage* img = XGetImage(dpy, w, 0, 0, (unsigned)wa.width, (unsigned)wa.height, AllPlanes, ZPixmap);
    if (!img) return 0;
    int two = 0;
    const unsigned long first = XGetPixel(img, 0, 0);
    for (int y = 0; y < wa.height && !two; y++)
        for (int x = 0; x < wa.width && !two; x++) two = XGetPixel(img, x, y) != first;
    XDestroyImage(img);
    return two;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: firstpaint PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    int ev, er;
    if (!dpy || !XDamageQueryExtension(dpy, &ev, &er)) {
        fprintf(stderr, "firstpaint: no display with the DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    struct timespec t0, t1, end;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid;
    posix_spawn_file_actions_t fa;  /* the program does not hold our output open */
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[1], &fa, NULL, argv + 1, environ) != 0) {
        perror(argv[1]);
        return 1;
    }
    end = t0;
    end.tv_sec += 10;
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            clock_gettime(CLOCK_MONOTONIC, &t1);
            if (e.type == CreateNotify) {
                /* before the window can be drawn on, so no paint is missed */
                XDamageCreate(dpy, e.xcreatewindow.window, XDamageReportNonEmpty);
            } else if (e.type == ev + XDamageNotify) {
                const XDamageNotifyEvent* d = (const XDamageNotifyEvent*)&e;
                XDamageSubtract(dpy, d->damage, None, None);
                if (Painted(dpy, d->drawable)) {
                    printf("%d %.2f\n", (int)pid, Ms(&t0, &t1));
                    return 0;
                }
            }
        }
        clock_gettime(CLOCK_MONOTONIC, &t1);
        const double left = Ms(&t1, &end);
        if (left <= 0) break;
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, (int)left + 1);
    }
    printf("%d -1\n", (int)pid);
    return 0;
}
