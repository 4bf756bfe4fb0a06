/* The floor of an idle monitor: the least one refresh can cost. Once a
 * second it wakes, reads the disks' stat files (kept open, read with
 * pread) and puts the area a refresh changes (48x60 pixels a disk: four
 * rows of an eight-character cell) on a window, by XShmPutImage with its
 * completion event where the display allows it, else by XPutImage.
 * bench/idle.sh runs it beside Vantrel and conky.
 *
 *   cc -O2 bench/floor.c -lX11 -lXext -o floor
 *   floor [--disks N] [--stat FILE] [--shm on|off]
 *
 *   --disks N    disks stood for (default 1): N stat reads, N cells wide
 *   --stat FILE  the stat file read N times (default /sys/block/sda/stat)
 *   --shm off    XPutImage through the socket even where MIT-SHM works
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kCellW = 48, kAreaH = 60, kMargin = 20 };

static int refused;
static int OnError(Display* d, XErrorEvent* e) {
    (void)d, (void)e;
    refused = 1;
    return 0;
}

int main(int argc, char** argv) {
    int disks = 1, shm = 1;
    const char* stat = "/sys/block/sda/stat";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--disks") && i + 1 < argc) disks = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--stat") && i + 1 < argc) stat = argv[++i];
        else if (!strcmp(argv[i], "--shm") && i + 1 < argc) shm = strcmp(argv[++i], "off") != 0;
        else {
            fprintf(stderr, "floor: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (disks < 1 || disks > 16) disks = 1;
    int fds[16];
    for (int i = 0; i < disks; i++)
        if ((fds[i] = open(stat, O_RDONLY | O_CLOEXEC)) < 0) {
            perror(stat);
            return 1;
        }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "floor: no display\n");
        return 1;
    }
    XSetErrorHandler(OnError);
    const int scr = DefaultScreen(dpy);
    const int w = disks * kCellW + 2 * kMargin, h = kAreaH + 2 * kMargin;
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, (unsigned)w, (unsigned)h, 0, 0, 0xCCCCCC);
    XStoreName(dpy, win, "floor");
    XMapWindow(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, NULL);

    /* the whole window's pixels, as a surface the size of the window */
    XImage* img = NULL;
    XShmSegmentInfo info;
    memset(&info, 0, sizeof info);
    struct sockaddr_storage sa;
    socklen_t len = sizeof sa;
    if (shm && (getsockname(ConnectionNumber(dpy), (struct sockaddr*)&sa, &len) != 0 || sa.ss_family != AF_UNIX ||
                !XShmQueryExtension(dpy)))
        shm = 0;
    if (shm) {
        img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), (unsigned)DefaultDepth(dpy, scr), ZPixmap, NULL, &info,
                              (unsigned)w, (unsigned)h);
        info.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * (size_t)h, IPC_CREAT | 0600);
        info.shmaddr = img->data = shmat(info.shmid, NULL, 0);
        info.readOnly = True;
        XShmAttach(dpy, &info);
        XSync(dpy, False);
        shmctl(info.shmid, IPC_RMID, NULL);
        if (refused) {
            fprintf(stderr, "floor: the server refused shared memory; XPutImage\n");
            shm = 0;
        }
    }
    if (!shm) {
        char* data = calloc((size_t)w * 4, (size_t)h);
        img = XCreateImage(dpy, DefaultVisual(dpy, scr), (unsigned)DefaultDepth(dpy, scr), ZPixmap, 0, data,
                           (unsigned)w, (unsigned)h, 32, 0);
    }
    const int completion = shm ? XShmGetEventBase(dpy) + ShmCompletion : -1;
    int pending = 0;

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_sec += 1;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) != 0) {
        }
        unsigned long long sum = 0;
        for (int i = 0; i < disks; i++) {
            char buf[256];
            ssize_t n = pread(fds[i], buf, sizeof buf - 1, 0);
            if (n > 0) {
                buf[n] = 0;
                sum += strtoull(buf, NULL, 10);
            }
        }
        (void)sum;
        /* the completion of the last put has long arrived: read, never waited for */
        while (pending && XEventsQueued(dpy, QueuedAfterReading) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == completion) pending = 0;
        }
        if (shm) {
            XShmPutImage(dpy, win, gc, img, kMargin, kMargin, kMargin, kMargin, (unsigned)(disks * kCellW), kAreaH,
                         True);
            pending = 1;
        } else {
            XPutImage(dpy, win, gc, img, kMargin, kMargin, kMargin, kMargin, (unsigned)(disks * kCellW), kAreaH);
        }
        XFlush(dpy);
    }
}
