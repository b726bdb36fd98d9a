/* preload-check: tells whether libtulip_security is mapped into this very
 * process, which it is when the system preloads it into new processes.
 *
 * Prints "ok" when /proc/self/maps names the library, "false" otherwise, and
 * exits 0; prints "false" and exits 255 when the map cannot be read. The map
 * is read with a single read of at most 1 MiB - 1 bytes; only that part is
 * searched. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define MAP_BUF_SIZE (1024 * 1024)

static char g_map[MAP_BUF_SIZE]; /* zeroed: what is read stays NUL-terminated */

int main(void) {
    int fd = open("/proc/self/maps", O_RDONLY);
    if (fd < 0) {
        puts("false");
        return 255;
    }
    ssize_t n = read(fd, g_map, MAP_BUF_SIZE - 1);
    close(fd);
    if (n < 0) {
        puts("false");
        return 255;
    }
    puts(strstr(g_map, "libtulip_security") != NULL ? "ok" : "false");
    return 0;
}
