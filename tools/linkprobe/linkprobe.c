/* linkprobe con_ip con_port: tells whether a TCP connection to an IPv4
 * address can be opened within 0.3 seconds.
 *
 * Prints "connect ok." and exits 0, or "connect fail." and exits 255. With
 * fewer than two arguments it writes its usage text to standard error and
 * exits 255. The address is not validated (text that is not an address
 * yields 255.255.255.255) and only the low 16 bits of the port are used. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#define RULE "----------------------------------------------" /* 46 dashes */

static void Usage(void) {
    fputs(RULE "\nVersion:1.0; Compile@" __DATE__ " " __TIME__ ";\n" RULE
               "\nUsage:\nlinkprobe con_ip con_port",
          stderr);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        Usage();
        return 255;
    }
    char ip[50], port[10];
    snprintf(ip, sizeof ip, "%s", argv[1]);
    snprintf(port, sizeof port, "%s", argv[2]);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        fputs("Could not create socket. Error", stderr);
        return 255;
    }
    /* On Linux the send time-out bounds connect too. */
    struct timeval timeout = {0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = inet_addr(ip);
    addr.sin_port = htons((uint16_t)atoi(port));

    int ok = connect(fd, (struct sockaddr*)&addr, sizeof addr) >= 0;
    puts(ok ? "connect ok." : "connect fail.");
    close(fd);
    return ok ? 0 : 255;
}
