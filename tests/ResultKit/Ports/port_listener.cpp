// Test helper: listens on a TCP port and reports "<pid> <port>" in a file.
//   port_listener v4 <file>     127.0.0.1 only
//   port_listener dual <file>   127.0.0.1 and ::1 on the same port
//   port_listener root <dir> <command>   listens on 127.0.0.1 (reported in
//       <dir>/root), then runs <command> with /bin/sh and waits
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Opens a loopback TCP socket that is already listening when it returns, or gives -1 on failure.
// With port 0 the system picks a free port, which portOf() reads back afterwards.
static int listenOn(int family, int port)
{
    const int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) {
        // Keeps this socket to IPv6 traffic, so dual mode has two separate sockets that share one
        // port number.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
            return -1;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
            return -1;
    }
    if (listen(fd, 4) < 0)
        return -1;
    return fd;
}

static int portOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Writes under a temporary name and then renames, so a test polling for the file finds either
// nothing or a complete line.
static void report(const std::string& file, int port)
{
    const std::string temp = file + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f)
        std::exit(3);
    std::fprintf(f, "%d %d\n", static_cast<int>(getpid()), port);
    std::fclose(f);
    std::rename(temp.c_str(), file.c_str());
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    alarm(120); // never outlive a test run
    const std::string mode = argv[1];
    const int v4 = listenOn(AF_INET, 0);
    if (v4 < 0)
        return 4;
    const int port = portOf(v4);
    // The IPv6 socket reuses the number the system chose for IPv4. Its descriptor is not kept, but
    // the socket stays open until the process ends.
    if (mode == "dual" && listenOn(AF_INET6, port) < 0)
        return 5;
    if (mode == "root") {
        if (argc < 4)
            return 2;
        report(std::string(argv[2]) + "/root", port);
        const pid_t child = fork();
        if (child == 0) {
            // The child gives up its copy of the socket; otherwise the shell and the servers it
            // starts would hold the root's port too.
            close(v4);
            execl("/bin/sh", "sh", "-c", argv[3], static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Keeps the port open after the command has ended, until a signal such as the alarm
        // arrives.
        pause();
        return 0;
    }
    report(argv[2], port);
    for (;;)
        pause();
}
