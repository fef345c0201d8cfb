// The tunnel against hostile neighbours and broken servers: other accounts on
// this machine, refused passwords, slow name lookups, clients that reset,
// damaged known-hosts files, and sessions that drop.
#include "common/TestSupport.h"
#include "platform/TcpTable.h"
#include "tunnel/SshTunnel.h"
#include "tunnel/SshTunnelLogin.h"
#include "tunnel/SshTunnelPeerOwner.h"
#include "tunnel/SshTunnelTestPeers.h"

#include <QFile>
#include <condition_variable>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <mutex>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace tunneltest;

namespace {

// CPU seconds this process used while the test thread sleeps for ms.
double cpuSecondsWhileSleeping(int ms)
{
    auto seconds = [] {
        // RUSAGE_SELF adds up all threads of this process, so a tunnel thread that spins is
        // counted although the test thread sleeps. Child processes are not in it.
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        // User and system time are added because a loop that polls without rest spends much of its
        // time inside system calls. For example 0 s with 200000 us user and 0 s with 50000 us
        // system gives 0.25.
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = seconds();
    QThread::msleep(static_cast<unsigned long>(ms));
    return seconds() - before;
}

// Connects and resets at once (no FIN: an RST).
void connectAndReset(int port)
{
    const int fd = connectTo(port);
    // A fatal assertion leaves only this helper. The calling test records the failure and goes on
    // with its next statement.
    ASSERT_GE(fd, 0);
    // Linger switched on with a time of zero makes close drop the connection with a reset instead
    // of the normal closing exchange. It must be set before the close.
    const linger hard { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// Takes the port in host order and stores port and address in network order, so the result can go
// straight to bind, connect or a comparison with what accept filled in. Port 0 leaves the choice
// to bind.
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

long long msSince(Clock::time_point start)
{
    // The cast cuts off fractions: 499.9 ms counts as 499.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

TEST(SshTunnelPeerOwner, FindsTheClientsRowInTheConnectionTable)
{
    // Our listener is 127.0.0.1:8080 (1F90); clients connect from port 40000 (9C40).
    const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                              "retrnsmt   uid  timeout inode\n";
    // The server's end of the connection: 8080 is the local port and 40000 the remote one. Its uid
    // differs from the client's, so a look-up that mixes up the two ends shows as 1000 in the
    // result.
    const QByteArray ours = "   1: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 "
                            "00000000  1000        0 11 1\n";
    const QByteArray client = "   2: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 "
                              "00000000  65534        0 12 1\n";
    // An IPv6 address is printed as four 32-bit words, each in the machine's byte order. The third
    // word FFFF0000 is therefore the bytes 00 00 FF FF, and with 0100007F behind it the address is
    // ::ffff:127.0.0.1.
    const QByteArray mapped6 = "   0: 0000000000000000FFFF00000100007F:9C40 "
                               "0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
                               "00:00000000 00000000  4242        0 13 1\n";
    // What a connection closed before the look-up leaves: no owner but root, no inode.
    const QByteArray timeWait = "   3: 0100007F:9C40 0100007F:1F90 06 00000000:00000000 "
                                "03:00001770 00000000     0        0 0 3 0000000000000000\n";
    // replace changes the array it is called on, hence the copy. The spaces in the pattern keep it
    // to the state column, the one place where 01 stands by itself.
    const QByteArray closeWait = QByteArray(client).replace(" 01 ", " 08 ");
    struct Row {
        const char *name;
        QByteArray table;
        std::optional<unsigned> owner;
    };
    // The rows differ in state, inode and completeness, while the question stays the same. State
    // alone does not decide: FIN_WAIT2 with inode 0 has no owner, but FIN_WAIT2 with inode 12 is
    // still held by a program and gives 65534.
    const std::vector<Row> rows = {
        { "client row gives its uid, not ours", header + ours + client, 65534u },
        { "only our own end: no owner", header + ours, std::nullopt },
        { "IPv6 socket on a mapped address", header + mapped6, 4242u },
        { "lower-case hex", header + client.toLower(), 65534u },
        { "no header: not a table", ours + client, std::nullopt },
        { "cut-off row", header + client.left(40), std::nullopt },
        { "uid not a number", header + QByteArray(client).replace("65534", "abc"), std::nullopt },
        { "closed before the look-up (TIME_WAIT)", header + timeWait, std::nullopt },
        { "closed, the other side not yet (FIN_WAIT2)",
            header + QByteArray(timeWait).replace(" 06 ", " 05 "), std::nullopt },
        { "established without an inode", header + QByteArray(client).replace(" 12 1", " 0 1"),
            std::nullopt },
        { "listening", header + QByteArray(client).replace(" 01 ", " 0A "), std::nullopt },
        { "the other side closed (CLOSE_WAIT)", header + closeWait, 65534u },
        { "half-closed by the program that holds it (FIN_WAIT2)",
            header + QByteArray(client).replace(" 01 ", " 05 "), 65534u },
        { "a closed row before the live one", header + timeWait + client, 65534u },
    };
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        GTEST_SKIP() << "the table rows above are as a little-endian kernel prints them";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The client's end comes first, our own second. The wanted row has the first as its local
        // address and the second as its remote address.
        EXPECT_EQ(ParsePeerOwner(row.table, loopback(40000), loopback(8080)), row.owner);
    }
}

namespace {

// One accepted loopback connection: its two ends as our listener sees them.
struct Accepted {
    // The struct does not close this descriptor; the test that accepted the connection does.
    int fd = -1;
    sockaddr_in peer {};
    sockaddr_in local {};
    // True when both the accept and the question for the local address succeeded. With false, fd
    // may still be an open descriptor.
    bool ok = false;
};

// Blocks until a connection is waiting, so callers connect first. That works on one thread because
// the kernel completes a loopback connect into the listener's queue before anyone accepts it.
Accepted acceptOne(int listenFd)
{
    Accepted a;
    socklen_t length = sizeof a.peer;
    a.fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&a.peer), &length, SOCK_CLOEXEC);
    // accept4 has written the size of the peer address into length, so it is set again before
    // getsockname reads it as the room available.
    length = sizeof a.local;
    a.ok = a.fd >= 0 && ::getsockname(a.fd, reinterpret_cast<sockaddr *>(&a.local), &length) == 0;
    return a;
}

// A client on an IPv6 socket that reaches our IPv4 listener through ::ffff:127.0.0.1.
int connectMapped(int port)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    // Bytes 10 and 11 set to FF after ten zero bytes mark a mapped address, and bytes 12 to 15
    // hold the IPv4 address: FF FF 7F 00 00 01 at the end.
    address.sin6_addr.s6_addr[10] = 0xFF;
    address.sin6_addr.s6_addr[11] = 0xFF;
    const uint32_t loop = htonl(INADDR_LOOPBACK);
    std::memcpy(address.sin6_addr.s6_addr + 12, &loop, 4);
    // One test covers both failures. connect is not tried without a socket, and a socket that
    // could not connect is closed here, so the caller gets either an open connection or -1 with
    // nothing to clean up.
    if (fd < 0
        || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Asks for the same real connection in three ways, through netlink, through the tables and through
// the combined look-up, and wants the same uid from each. The mapped client matters because its
// socket is an IPv6 one although our end is IPv4.
TEST(SshTunnelPeerOwner, TheKernelNamesTheOwnerOfARealConnectionExactly)
{
    int port = 0;
    const int listener = listenOn(0, &port);
    ASSERT_GE(listener, 0);
    struct Case {
        const char *name;
        std::function<int(int)> connect;
    };
    const std::vector<Case> cases
        = { { "IPv4 client", connectTo }, { "IPv6 client on a mapped address", connectMapped } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int client = c.connect(port);
        ASSERT_GE(client, 0);
        const Accepted a = acceptOne(listener);
        ASSERT_TRUE(a.ok);
        const KernelPeerOwner kernel = KernelPeerOwnerOf(a.peer, a.local);
        ASSERT_TRUE(kernel.answered) << "netlink sock_diag is not available here";
        // A new socket belongs to the effective uid of the process that makes it, so that is the
        // uid to expect, not the real one.
        EXPECT_EQ(kernel.uid, std::optional<unsigned>(::geteuid()));
        EXPECT_EQ(TablePeerOwnerOf(a.peer, a.local), std::optional<unsigned>(::geteuid()));
        EXPECT_EQ(PeerOwner(a.peer, a.local), std::optional<unsigned>(::geteuid()));

        // One port off is another socket, which does not exist: no owner, and said so.
        sockaddr_in elsewhere = a.peer;
        // Flipping the lowest bit gives a neighbouring port that is never the same one and never
        // runs past 65535: 40000 becomes 40001 and 65535 becomes 65534. The port is brought to
        // host order first, so that the lowest bit is really the last one of the number.
        elsewhere.sin_port = htons(static_cast<uint16_t>(ntohs(a.peer.sin_port) ^ 1));
        const KernelPeerOwner none = KernelPeerOwnerOf(elsewhere, a.local);
        // Answered without a uid differs from not answered: the kernel did reply, and its reply is
        // that there is no such socket.
        EXPECT_TRUE(none.answered);
        EXPECT_EQ(none.uid, std::nullopt);
        EXPECT_EQ(PeerOwner(elsewhere, a.local), std::nullopt);
        ::close(a.fd);
        ::close(client);
    }
    ::close(listener);
}

TEST(SshTunnelPeerOwner, TheKernelNamesAnotherAccountAsTheOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another account needs root to drop to nobody";
    int port = 0;
    const int listener = listenOn(0, &port);
    ASSERT_GE(listener, 0);
    // Two pipes keep parent and child in step. Through ready the child reports that it has
    // connected; through done the parent lets it go, by closing its end and not by writing.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each side closes the pipe ends it does not use. If the child kept its copy of done[1], its
    // own read of done[0] would never see the end of the pipe and it would not exit.
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        // The group goes first, since after setuid the process no longer has the right to change
        // it. _exit skips the exit handlers and stream flushing that the child inherited from the
        // test program.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = connectTo(port);
        const char said = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &said, 1);
        // Hold the connection until the parent has looked.
        char end = 0;
        // Blocks until the parent closes done[1], then returns 0. The connection stays established
        // during the look-ups, so they see a live socket with an inode.
        [[maybe_unused]] const ssize_t m = ::read(done[0], &end, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char said = 0;
    // If the child ends before it writes, as with exit code 2, this read returns 0 because the
    // parent has closed its own copy of ready[1]. The test then stops here instead of blocking in
    // the accept.
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    EXPECT_EQ(said, 'y');
    const Accepted a = acceptOne(listener);
    // Not a fatal assertion, so that the child is still released and reaped below when the accept
    // fails.
    EXPECT_TRUE(a.ok);
    if (a.ok) {
        const KernelPeerOwner kernel = KernelPeerOwnerOf(a.peer, a.local);
        EXPECT_TRUE(kernel.answered);
        EXPECT_EQ(kernel.uid, std::optional<unsigned>(65534));
        EXPECT_EQ(TablePeerOwnerOf(a.peer, a.local), std::optional<unsigned>(65534));
        EXPECT_EQ(PeerOwner(a.peer, a.local), std::optional<unsigned>(65534));
        ::close(a.fd);
    }
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Code 0 shows that the child got through the change of account, so the uid above was seen on
    // a connection nobody really made.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(listener);
}

TEST(SshTunnelPeerOwner, TheTablesAreReadOnlyWhenTheKernelCannotBeAsked)
{
    int port = 0;
    const int listener = listenOn(0, &port);
    ASSERT_GE(listener, 0);
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    const Accepted a = acceptOne(listener);
    ASSERT_TRUE(a.ok);

    int tableReads = 0;
    PeerOwnerLookups lookups;
    // Counts the call and then does the real table read, so the first row below checks a true
    // owner and not a made-up one.
    lookups.tables = [&](const sockaddr_in &peer, const sockaddr_in &local) {
        ++tableReads;
        return TablePeerOwnerOf(peer, local);
    };
    struct Row {
        const char *name;
        // An empty value means that the kernel gave no answer. With answered true, the uid is
        // final, also when it is empty.
        KernelPeerOwner kernel;
        std::optional<unsigned> owner;
        int tableReads;
    };
    // The connection is real and belongs to this process, while 4242 is invented. Getting 4242
    // with no table read shows that the kernel's word is not compared with the tables.
    const std::vector<Row> rows = {
        { "no netlink: the tables give the owner", {}, ::geteuid(), 1 },
        { "the kernel's uid is taken as it is", { true, 4242u }, 4242u, 0 },
        { "no such socket in the kernel: no owner, no table read", { true, std::nullopt },
            std::nullopt, 0 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The counter is shared by the rows through the lambda above, so it starts again at zero
        // for each of them.
        tableReads = 0;
        // Captures this row by reference and is replaced in the next round, so it is not used
        // after its row.
        lookups.kernel = [&](const sockaddr_in &, const sockaddr_in &) { return row.kernel; };
        EXPECT_EQ(PeerOwner(a.peer, a.local, lookups), row.owner);
        EXPECT_EQ(tableReads, row.tableReads);
    }
    ::close(a.fd);
    ::close(client);
    ::close(listener);
}

namespace {

// A socket as the kernel describes it in a sock_diag answer; an AF_INET6
// socket talking IPv4 has the mapped addresses.
inet_diag_msg diagSocket(uint8_t family, const sockaddr_in &from, const sockaddr_in &to,
    uint8_t state, unsigned uid, unsigned inode)
{
    inet_diag_msg m {};
    m.idiag_family = family;
    m.idiag_state = state;
    m.idiag_uid = uid;
    m.idiag_inode = inode;
    // from is the socket's own end and to its far end. Both are copied as they stand, since
    // sockaddr_in already holds them in network order. Swapping the two arguments describes the
    // other side of the same connection.
    m.id.idiag_sport = from.sin_port;
    m.id.idiag_dport = to.sin_port;
    // The address field has room for 16 bytes. An IPv4 address takes the first four; a mapped one
    // goes to bytes 12 to 15 with FF in bytes 10 and 11. The remaining bytes are zero because the
    // message was cleared at the start.
    const auto put = [family](__be32 *where, const in_addr &address) {
        auto *bytes = reinterpret_cast<unsigned char *>(where);
        const int at = family == AF_INET6 ? 12 : 0;
        if (family == AF_INET6)
            bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes + at, &address, 4);
    };
    put(m.id.idiag_src, from.sin_addr);
    put(m.id.idiag_dst, to.sin_addr);
    return m;
}

// What the kernel says to one question, as a test plays it.
struct KernelSays {
    // Socket replies with the description in socket, and Error with the number in error. CutOff
    // sends just the beginning of a description, OtherQuestion a whole one under a wrong sequence
    // number, and CannotAsk gives no reply at all.
    enum Kind { Socket, Error, CutOff, OtherQuestion, CannotAsk } kind;
    inet_diag_msg socket {};
    // Negative, as netlink reports it: -ENOENT for no such socket.
    int error = 0;
};

KernelSays says(const inet_diag_msg &socket)
{
    return { KernelSays::Socket, socket };
}
KernelSays saysError(int error)
{
    return { KernelSays::Error, {}, error };
}

QByteArray netlinkMessage(uint16_t type, uint32_t seq, const void *body, size_t length)
{
    nlmsghdr header {};
    // The length covers header and body without padding. The 16-byte header is already aligned, so
    // the body can follow it directly: 8 bytes of body make a message of 24.
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + length);
    header.nlmsg_type = type;
    header.nlmsg_seq = seq;
    QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof header);
    bytes.append(reinterpret_cast<const char *>(body), static_cast<qsizetype>(length));
    return bytes;
}

// The reply to request; the families asked are noted.
std::optional<QByteArray> kernelReply(
    const QByteArray &request, const KernelSays &says, std::vector<int> &asked)
{
    // Header and question are copied out of the byte array instead of being read through a cast
    // pointer, which would depend on how the array's data is aligned.
    nlmsghdr header {};
    inet_diag_req_v2 question {};
    if (request.size() < static_cast<qsizetype>(NLMSG_HDRLEN + sizeof question))
        return std::nullopt;
    std::memcpy(&header, request.constData(), sizeof header);
    std::memcpy(&question, request.constData() + NLMSG_HDRLEN, sizeof question);
    // Noted before the reply is chosen, so a question that gets no reply counts too. The caller
    // also uses the length of this list as the number of the next turn.
    asked.push_back(question.sdiag_family);
    switch (says.kind) {
    case KernelSays::Socket:
        return netlinkMessage(
            SOCK_DIAG_BY_FAMILY, header.nlmsg_seq, &says.socket, sizeof says.socket);
    case KernelSays::Error: {
        nlmsgerr error {};
        error.error = says.error;
        // A netlink error carries the header of the request it answers.
        error.msg = header;
        return netlinkMessage(NLMSG_ERROR, header.nlmsg_seq, &error, sizeof error);
    }
    case KernelSays::CutOff:
        // Eight bytes of the body reach as far as the two ports and leave out the addresses. The
        // message length agrees with them, so the message is well formed but too short to describe
        // a socket.
        return netlinkMessage(SOCK_DIAG_BY_FAMILY, header.nlmsg_seq, &says.socket, 8);
    case KernelSays::OtherQuestion:
        // The socket in the row is the right one and alive, so the sequence number is the only
        // ground for turning this answer down.
        return netlinkMessage(
            SOCK_DIAG_BY_FAMILY, header.nlmsg_seq + 1, &says.socket, sizeof says.socket);
    case KernelSays::CannotAsk:
        break;
    }
    return std::nullopt;
}

} // namespace

TEST(SshTunnelPeerOwner, AnyAnswerOfTheKernelDecidesAndOnlyTheLiveSocketAskedForCounts)
{
    // Our listener is 127.0.0.1:8080, the client's end 127.0.0.1:40000.
    const sockaddr_in peer = loopback(40000);
    const sockaddr_in local = loopback(8080);
    sockaddr_in otherAddress = peer;
    otherAddress.sin_addr.s_addr = htonl(0x7F000002);
    // All zero: the far end of a socket that is connected to nothing, as a listener has it.
    const sockaddr_in unbound {};
    const unsigned me = 1000;
    // Differs from me, so the owner returned tells which route decided: 1000 came from the kernel,
    // 777 from the tables.
    const unsigned fromTables = 777;
    const std::vector<int> v4 { AF_INET };
    const std::vector<int> both { AF_INET, AF_INET6 };
    struct Row {
        const char *name;
        std::vector<KernelSays> kernel; // the answer to each question in turn
        std::optional<unsigned> owner;
        int tableReads;
        std::vector<int> asked;
    };
    // The client's end is asked for in IPv4, then in IPv6 if the first says -ENOENT. If that fails
    // too, a third question asks for our own end, which must exist. Found: the kernel can look up
    // TCP sockets, so the client is really gone, with no owner and no table read. Not found: the
    // tables decide, giving 777 after one read. Any other answer ends the questions at once.
    const std::vector<Row> rows = {
        { "the socket asked for",
            { says(diagSocket(AF_INET, peer, local, TCP_ESTABLISHED, me, 7)) }, me, 0, v4 },
        { "an IPv6 socket on the mapped addresses",
            { says(diagSocket(AF_INET6, peer, local, TCP_ESTABLISHED, me, 7)) }, me, 0, v4 },
        { "the other side closed (CLOSE_WAIT)",
            { says(diagSocket(AF_INET, peer, local, TCP_CLOSE_WAIT, me, 7)) }, me, 0, v4 },
        { "none in IPv4, then the mapped IPv6 one",
            { saysError(-ENOENT), says(diagSocket(AF_INET6, peer, local, TCP_ESTABLISHED, me, 7)) },
            me, 0, both },
        // Our own end is there, the client's is not.
        { "no such socket",
            { saysError(-ENOENT), saysError(-ENOENT),
                says(diagSocket(AF_INET, local, peer, TCP_ESTABLISHED, me, 5)) },
            std::nullopt, 0, { AF_INET, AF_INET6, AF_INET } },
        { "no such socket, our listener answering for our end",
            { saysError(-ENOENT), saysError(-ENOENT),
                says(diagSocket(AF_INET, local, unbound, TCP_LISTEN, me, 5)) },
            std::nullopt, 0, { AF_INET, AF_INET6, AF_INET } },
        // Not even our own end: this kernel cannot look up TCP sockets (no tcp_diag).
        { "the kernel sees no TCP socket at all: the tables decide",
            { saysError(-ENOENT), saysError(-ENOENT), saysError(-ENOENT) }, fromTables, 1,
            { AF_INET, AF_INET6, AF_INET } },
        // A client that reset from a port it also listens on: the kernel names
        // that listener instead.
        { "another account's listener on the client's port",
            { says(diagSocket(AF_INET, peer, unbound, TCP_LISTEN, 65534, 9)) }, std::nullopt, 0,
            v4 },
        { "another socket on the client's port",
            { says(diagSocket(AF_INET, peer, loopback(8081), TCP_ESTABLISHED, me, 7)) },
            std::nullopt, 0, v4 },
        { "the same ports on another address",
            { says(diagSocket(AF_INET, otherAddress, local, TCP_ESTABLISHED, me, 7)) },
            std::nullopt, 0, v4 },
        // A connection closed before the look-up: the kernel's record of it,
        // owned by uid 0 with no inode, is no socket of root's.
        { "closed (TIME_WAIT)", { says(diagSocket(AF_INET, peer, local, TCP_TIME_WAIT, 0, 0)) },
            std::nullopt, 0, v4 },
        { "closed by its owner (FIN_WAIT2)",
            { says(diagSocket(AF_INET, peer, local, TCP_FIN_WAIT2, 0, 0)) }, std::nullopt, 0, v4 },
        { "established without an inode",
            { says(diagSocket(AF_INET, peer, local, TCP_ESTABLISHED, me, 0)) }, std::nullopt, 0,
            v4 },
        { "half-closed by the program that holds it (FIN_WAIT2)",
            { says(diagSocket(AF_INET, peer, local, TCP_FIN_WAIT2, me, 7)) }, me, 0, v4 },
        { "another error", { saysError(-EINVAL) }, std::nullopt, 0, v4 },
        { "a cut-off answer", { { KernelSays::CutOff } }, std::nullopt, 0, v4 },
        { "an answer to another question",
            { { KernelSays::OtherQuestion,
                diagSocket(AF_INET, peer, local, TCP_ESTABLISHED, me, 7) } },
            std::nullopt, 0, v4 },
        { "netlink cannot be used: the tables decide", { { KernelSays::CannotAsk } }, fromTables, 1,
            v4 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int> asked;
        int tableReads = 0;
        PeerOwnerLookups lookups;
        // The real question and answer code runs here. Just the exchange with the kernel is
        // replaced, so the requests that kernelReply takes apart are those the program builds.
        lookups.kernel = [&](const sockaddr_in &p, const sockaddr_in &l) {
            return KernelPeerOwnerThrough(p, l, [&](const QByteArray &request) {
                // The number of questions noted so far picks the reply: 0 for the first question,
                // 1 for the second. A question beyond the row's last reply gets none.
                const size_t turn = asked.size();
                return turn < row.kernel.size() ? kernelReply(request, row.kernel[turn], asked)
                                                : std::nullopt;
            });
        };
        lookups.tables = [&](const sockaddr_in &, const sockaddr_in &) {
            ++tableReads;
            return std::optional<unsigned>(fromTables);
        };
        EXPECT_EQ(PeerOwner(peer, local, lookups), row.owner);
        EXPECT_EQ(tableReads, row.tableReads);
        // Compares the order of the families as well, which shows that a decisive first answer is
        // not followed by another question.
        EXPECT_EQ(asked, row.asked);
    }
}

TEST(SshTunnel, ConnectionsFromAnotherAccountAreClosedAtOnceAndNoted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another account needs root to drop to nobody";
    EchoTunnel t;
    ASSERT_TRUE(t.listening);

    // A child that becomes nobody, connects, sends, and reports what came back.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // In the child just the forking thread goes on. The tunnel keeps running in the parent, so
    // this is a real connection between two processes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = connectTo(t.local);
        if (fd < 0)
            ::_exit(3);
        // The result does not matter: the tunnel may close the connection before or after these
        // bytes arrive.
        sendAll(fd, QByteArrayLiteral("van een ander"));
        ::shutdown(fd, SHUT_WR);
        QByteArray back;
        const bool ended = readToEnd(fd, back, 20000);
        // c needs both an end within the limit and not one byte received. A connection left open
        // until the limit, or any data, gives x.
        const char verdict = ended && back.isEmpty() ? 'c' : 'x';
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &verdict, 1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char verdict = 0;
    // Returns 0 when the child ended without a verdict, as with exit codes 2 and 3, because the
    // parent has closed its copy of the writing end.
    ASSERT_EQ(::read(pipeFds[0], &verdict, 1), 1);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(verdict, 'c') << "the other account's connection must be closed without data";
    // The refusal comes before the forward is opened, so the target must not have seen a
    // connection at all.
    EXPECT_EQ(t.echo.accepted(), 0);

    // Taking the notices also empties the list, which the second call below confirms.
    const QStringList notices = t.tunnel.TakeNotices();
    ASSERT_EQ(notices.size(), 1) << notices.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("uid 65534"))) << notices[0].toStdString();
    EXPECT_TRUE(t.tunnel.TakeNotices().isEmpty());

    // Our own programs still get through.
    EXPECT_EQ(roundTrip(t.local, QByteArrayLiteral("van mij")), QByteArrayLiteral("van mij"));
    EXPECT_TRUE(t.tunnel.TakeNotices().isEmpty());
}

namespace {

// A child that becomes nobody, runs act (which returns 'y' when it did what
// it should) and holds what it made until this ends.
class AsNobody {
public:
    // The fork happens here, so act runs in a copy of the process. What it changes in memory is
    // not seen by the test; its return value comes back through the pipe. If a pipe or the fork
    // fails, m_child stays at or returns to -1 and said gives 0.
    explicit AsNobody(const std::function<char()> &act)
    {
        if (::pipe(m_ready) != 0 || ::pipe(m_done) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(m_ready[0]);
            ::close(m_done[1]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            const char said = act();
            [[maybe_unused]] const ssize_t n = ::write(m_ready[1], &said, 1);
            char end = 0;
            // Until the parent closes m_done[1], the child stays here with the sockets act left
            // open. A listener made by act therefore still exists while the test looks.
            [[maybe_unused]] const ssize_t m = ::read(m_done[0], &end, 1);
            ::_exit(0);
        }
        ::close(m_ready[1]);
        ::close(m_done[0]);
    }
    // m_done[1] is closed before the wait, since that is what lets the child go. In the other
    // order parent and child would wait for each other.
    ~AsNobody()
    {
        ::close(m_done[1]);
        ::close(m_ready[0]);
        // The check matters: waitpid with -1 would wait for any child of the test program instead
        // of this one.
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    // A copy would close the same descriptors and wait for the same child a second time.
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

    // What act returned; 0 when the child said nothing within limitMs.
    char said(int limitMs) const
    {
        pollfd ready { m_ready[0], POLLIN, 0 };
        char said = 0;
        // poll also returns 1 when the child ends without writing; the read then gives 0 and so
        // does this method. The byte is taken out of the pipe, so the answer can be had once.
        if (m_child > 0 && ::poll(&ready, 1, limitMs) == 1 && ::read(m_ready[0], &said, 1) == 1)
            return said;
        return 0;
    }

private:
    pid_t m_child = -1;
    int m_ready[2] = { -1, -1 };
    int m_done[2] = { -1, -1 };
};

// Connects to port from a port this process also listens on (both with
// SO_REUSEPORT), then resets: the exact socket is gone, the listener stays.
char resetFromItsListeningPort(int port)
{
    const int on = 1;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in own = loopback(0);
    socklen_t length = sizeof own;
    const sockaddr_in target = loopback(static_cast<uint16_t>(port));
    // The order counts. SO_REUSEPORT must be set on both sockets before each bind, or the second
    // bind fails. The first bind, with port 0, picks a port, getsockname puts it in own, and the
    // client then binds to that same port. On failure the open sockets go when the child exits.
    if (::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0
        || ::bind(listener, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&own), &length) != 0
        || ::setsockopt(client, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0
        || ::bind(client, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0
        || ::connect(client, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0)
        return 'n';
    // A reset leaves no record of the closed connection, so a look-up of the client's port can
    // find just the listener, which stays open on purpose.
    const linger hard { 1, 0 };
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(client);
    return 'y';
}

// Sends and closes: the client's end is left as the kernel's record of a
// closed connection, listed as root's.
char sendAndClose(int port)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return 'n';
    // An ordinary close: the client's end goes to FIN_WAIT2 and, once the tunnel closes its side
    // too, to TIME_WAIT.
    const bool sent = sendAll(fd, QByteArrayLiteral("van een ander"));
    ::close(fd);
    return sent ? 'y' : 'n';
}

// The state of the client's end of this connection in /proc/net/tcp; nullopt
// when it is not listed.
std::optional<quint32> clientEndState(const sockaddr_in &peer, const sockaddr_in &local)
{
    const auto rows = SystemTcpTable().readIpv4();
    if (!rows)
        return std::nullopt;
    for (const TcpRow &row : *rows) {
        // The rows hold addresses and ports in host order, hence the conversions. The client's own
        // row is wanted, so its address is the local one and our end the remote one.
        if (row.localAddress == ntohl(peer.sin_addr.s_addr) && row.localPort == ntohs(peer.sin_port)
            && row.remoteAddress == ntohl(local.sin_addr.s_addr)
            && row.remotePort == ntohs(local.sin_port))
            return row.state;
    }
    return std::nullopt;
}

// Whether the client's end is gone, or only the record of a closed connection.
bool clientEndClosed(const sockaddr_in &peer, const sockaddr_in &local)
{
    const std::optional<quint32> state = clientEndState(peer, local);
    // After a reset there is no row at all. After an ordinary close the row is in FIN_WAIT2 until
    // our end closes, and in TIME_WAIT from then on.
    return !state || *state == TcpState::TimeWait || *state == TcpState::FinWait2;
}

} // namespace

TEST(SshTunnelPeerOwner, AConnectionClosedBeforeTheLookUpHasNoOwnerInEitherPath)
{
    int port = 0;
    const int listener = listenOn(0, &port);
    ASSERT_GE(listener, 0);
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    // The client sends and closes before the accept. The connection stays in the listener's queue
    // and can still be accepted, with the address of a client that is already gone.
    ASSERT_TRUE(sendAll(client, QByteArrayLiteral("en weg")));
    ::close(client);
    const Accepted a = acceptOne(listener);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(waitUntil(
        [&] {
            // An empty state equals neither of the two, so a row that is not listed keeps the wait
            // going. This is stricter than clientEndClosed, which takes a missing row for closed.
            const std::optional<quint32> state = clientEndState(a.peer, a.local);
            return state == TcpState::FinWait2 || state == TcpState::TimeWait;
        },
        5000))
        << "the closed end must still be listed for this test";

    const KernelPeerOwner kernel = KernelPeerOwnerOf(a.peer, a.local);
    // The kernel has answered, without an owner, so the combined look-up below must not give the
    // table's uid 0 record to root either.
    EXPECT_TRUE(kernel.answered);
    EXPECT_EQ(kernel.uid, std::nullopt);
    EXPECT_EQ(TablePeerOwnerOf(a.peer, a.local), std::nullopt);
    EXPECT_EQ(PeerOwner(a.peer, a.local), std::nullopt);
    ::close(a.fd);
    ::close(listener);
}

TEST(SshTunnel, AnotherAccountsClientThatIsGoneBeforeTheLookUpIsRefusedWithoutReadingTheTables)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another account needs root to drop to nobody";
    struct Row {
        const char *name;
        std::function<char(int)> act;
    };
    const std::vector<Row> rows = {
        { "reset from a port it listens on", resetFromItsListeningPort },
        { "sent and closed before the look-up", sendAndClose },
    };
    // The first look-up of each row waits until the child has done its part.
    std::atomic<bool> holdNext { false };
    // Set by the parent and not by the child, whose copy of this variable is separate after the
    // fork.
    std::atomic<bool> childDone { false };
    // Atomic, like the two flags, because the look-ups run outside the test's own thread.
    std::atomic<int> tableReads { 0 };
    SshTunnelServices services;
    services.peerOwner.kernel = [&](const sockaddr_in &peer, const sockaddr_in &local) {
        // exchange reads and clears the flag in one step, so one look-up per row is held and later
        // ones go straight through. After a wait runs out the look-up is done anyway.
        if (holdNext.exchange(false)) {
            waitUntil([&] { return childDone.load(); }, 10000);
            waitUntil([&] { return clientEndClosed(peer, local); }, 5000);
        }
        return KernelPeerOwnerOf(peer, local);
    };
    services.peerOwner.tables = [&](const sockaddr_in &peer, const sockaddr_in &local) {
        ++tableReads;
        return TablePeerOwnerOf(peer, local);
    };
    TestDir data;
    EchoServer echo;
    // Declared after the flags and the counter that its look-ups capture by reference, so it is
    // destroyed before them.
    SshTunnel tunnel(data.path(), {}, services);
    TunnelSetup setup = configure(envSshPort(), echo.port());
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both flags are set before the child exists. Otherwise its connection could be looked up
        // while still alive, or pass on the previous row's childDone.
        holdNext = true;
        childDone = false;
        // Lives until the end of the row, so the listener of the first row is still open when the
        // look-up runs and when the notice is checked.
        const AsNobody child([&] { return row.act(local); });
        EXPECT_EQ(child.said(10000), 'y');
        childDone = true;
        QStringList notices;
        EXPECT_TRUE(waitUntil(
            [&] {
                // Taking empties the list, so the results are added up over the rounds of the
                // wait.
                notices += tunnel.TakeNotices();
                return !notices.isEmpty();
            },
            20000));
        ASSERT_EQ(notices.size(), 1) << notices.join(QLatin1Char('\n')).toStdString();
        // The notice says that the owner cannot be determined, where a live client of another
        // account gets one with its uid.
        EXPECT_TRUE(notices[0].contains(QStringLiteral("niet vast te stellen")))
            << notices[0].toStdString();
        // A record of a closed connection is an answer too. Falling back on the tables here would
        // count one read.
        EXPECT_EQ(tableReads.load(), 0);
        EXPECT_EQ(echo.accepted(), 0);
    }

    // Our own programs still get through, by the kernel's word alone.
    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("van mij")), QByteArrayLiteral("van mij"));
    EXPECT_TRUE(tunnel.TakeNotices().isEmpty());
    EXPECT_EQ(tableReads.load(), 0);
}

TEST(SshTunnel, RefusedPasswordIsNotTriedAgainUntilTheNextStart)
{
    TestDir data;
    EchoServer echo;
    // A server of its own, so that its log holds the attempts of this test and no others.
    SshdInstance sshd;
    ASSERT_GT(sshd.port(), 0);
    SshTunnel tunnel(data.path());
    TunnelSetup setup = configure(sshd.port(), echo.port(), QStringLiteral("fout-wachtwoord-123"));
    const int local = freePort();
    // Starting succeeds even with a wrong password, because the login is not awaited here. The
    // refusal shows up later in the failure text.
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    ASSERT_TRUE(waitUntil(
        [&] { return tunnel.LastFailureText().contains(QStringLiteral("geweigerd")); }, 20000));

    for (int i = 0; i < 3; ++i) {
        const int fd = connectTo(local);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closedWithoutData(fd, 10000));
        ::close(fd);
    }
    EXPECT_TRUE(tunnel.IsListening());
    // One attempt from the start and none for the three connections. Trying again for each client
    // would make it four, which a server or school may answer by locking the account.
    EXPECT_EQ(sshd.log().count("Failed password for rdpuser"), 1) << sshd.log().toStdString();
    EXPECT_FALSE(tunnel.SessionUp());

    // A new start with the right password logs in.
    tunnel.StopListening();
    tunnel.Shutdown(1000);
    setup.password.set(requiredEnv("KOVRA_TEST_SSH_PASSWORD"));
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("nu goed")), QByteArrayLiteral("nu goed"));
}

namespace {

// A resolver that answers only when the test lets it.
struct HeldResolver {
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by mutex and never set back, so a look-up that begins after the release returns at
    // once.
    bool open = false;
    std::atomic<int> calls { 0 };
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        // Wakes all waiters, since several look-ups can hang here at the same time.
        released.notify_all();
    }
};

} // namespace

TEST(SshTunnel, ANameLookupThatNeverAnswersBlocksNoCallAndEndsAtTheLoginDeadline)
{
    TestDir data;
    // Shared, because a hanging look-up is not waited for and can outlast the tunnel. The closure
    // keeps the mutex and the condition alive for it.
    auto held = std::make_shared<HeldResolver>();
    SshTunnelServices services;
    services.resolve = [held](const std::string &, int) {
        // Counted before the wait, so the test can tell that a look-up has begun although it does
        // not return.
        ++held->calls;
        std::unique_lock lock(held->mutex);
        // The predicate covers both a wake-up without cause and a release that came before the
        // wait.
        held->released.wait(lock, [&] { return held->open; });
        return SshTunnelLookup { {}, "opgehouden" };
    };
    SshTunnelTimings timings;
    timings.loginTimeoutMs = 1500;
    const int local = freePort();
    // Declared outside the block, since the last measurement starts inside it and is read after
    // the tunnel has been destroyed.
    auto started = Clock::now();
    {
        SshTunnel tunnel(data.path(), timings, services);
        TunnelSetup setup = configure(envSshPort(), 9);
        setup.request.server = (QStringLiteral("school.test"));

        started = Clock::now();
        ASSERT_TRUE(setup.start(tunnel, local).ok());
        EXPECT_LT(msSince(started), 500);
        // The start itself sets off the first look-up; no client has connected yet.
        ASSERT_TRUE(waitUntil([&] { return held->calls.load() == 1; }, 5000));

        const int fd = connectTo(local);
        ASSERT_GE(fd, 0);
        // The client is let in while the login is pending and is closed when the 1500 ms are over,
        // not when the look-up ends.
        EXPECT_TRUE(closedWithoutData(fd, 10000));
        ::close(fd);
        EXPECT_TRUE(tunnel.LastFailureText().contains(QStringLiteral("time-out")))
            << tunnel.LastFailureText().toStdString();

        // Stop and start again while a lookup hangs: neither waits for it.
        const int again = connectTo(local);
        ASSERT_GE(again, 0);
        // The second look-up begins while the first still hangs, so an unanswered one does not
        // block the next attempt.
        ASSERT_TRUE(waitUntil([&] { return held->calls.load() == 2; }, 5000));
        started = Clock::now();
        EXPECT_TRUE(tunnel.StopListening().ok());
        EXPECT_TRUE(tunnel.Shutdown(1000).ok());
        ASSERT_TRUE(setup.start(tunnel, local).ok());
        // Well below the 1500 ms of the login deadline, so a stop or start that waited for the
        // deadline would fail here.
        EXPECT_LT(msSince(started), 500);
        ::close(again);
        ASSERT_TRUE(waitUntil([&] { return held->calls.load() == 3; }, 5000));
        started = Clock::now(); // the destructor, with a lookup still hanging
    }
    EXPECT_LT(msSince(started), 500);
    // Lets the three hanging look-ups finish.
    held->release();
}

TEST(SshTunnel, ANameIsLookedUpByTheResolverAndStaysTheKeyOfTheKnownHostsEntry)
{
    TestDir data;
    EchoServer echo;
    std::atomic<int> calls { 0 };
    SshTunnelServices services;
    services.resolve = [&calls](const std::string &host, int port) {
        ++calls;
        SshTunnelLookup lookup;
        // Any name other than the configured one fails, so the round trip also checks that the
        // host is passed on unchanged.
        if (host != "school.test") {
            lookup.error = "onbekend";
            return lookup;
        }
        SshTunnelAddress address;
        // The address is loopback, with the port the tunnel handed over, so the name leads to the
        // real test server.
        const sockaddr_in a = loopback(static_cast<uint16_t>(port));
        std::memcpy(&address.address, &a, sizeof a);
        address.length = sizeof a;
        lookup.addresses.push_back(address);
        return lookup;
    };
    SshTunnel tunnel(data.path(), {}, services);
    TunnelSetup setup = configure(envSshPort(), echo.port());
    setup.request.server = (QStringLiteral("school.test"));
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("op naam")), QByteArrayLiteral("op naam"));
    EXPECT_GE(calls.load(), 1);
    const QByteArray knownHosts = readBytes(data.file(QStringLiteral("known_hosts")));
    EXPECT_TRUE(knownHosts.startsWith("[school.test]:" + QByteArray::number(envSshPort()) + " "))
        << knownHosts.toStdString();
}

TEST(SshTunnel, ClientsThatResetWhileWaitingCostNoCpu)
{
    // Waiting for a login: a server that accepts and never speaks.
    {
        TestDir data;
        int silentPort = 0;
        const int silent = listenOn(0, &silentPort);
        SshTunnelTimings timings;
        // Far longer than the measurement, so the login is still pending while the CPU time is
        // taken.
        timings.loginTimeoutMs = 30000;
        SshTunnel tunnel(data.path(), timings);
        TunnelSetup setup = configure(silentPort, 9);
        const int local = freePort();
        ASSERT_TRUE(setup.start(tunnel, local).ok());
        for (int i = 0; i < 3; ++i)
            connectAndReset(local);
        // A loop that keeps waking for the reset clients would use close to 1 CPU second in this
        // second; a sleeping one uses next to nothing.
        EXPECT_LT(cpuSecondsWhileSleeping(1000), 0.3) << "waiting for the login";
        tunnel.StopListening();
        tunnel.Shutdown(1000);
        ::close(silent);
    }
    // Waiting for the forward: a target whose queue is full never completes
    // the server's connect, so the channel stays unopened.
    {
        TestDir data;
        int fullPort = 0;
        const int full = listenOn(0, &fullPort);
        ::listen(full, 0);
        // Non-blocking, so connect returns at once even when the queue has no room. With a backlog
        // of 0 Linux queues a single connection, so four attempts fill it and they stay open to
        // keep it full.
        std::vector<int> fillers;
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const sockaddr_in a = loopback(static_cast<uint16_t>(fullPort));
            ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
            fillers.push_back(fd);
        }
        SshTunnelTimings timings;
        timings.channelOpenTimeoutMs = 4000;
        SshTunnel tunnel(data.path(), timings);
        TunnelSetup setup = configure(envSshPort(), fullPort);
        const int local = freePort();
        ASSERT_TRUE(setup.start(tunnel, local).ok());
        // The result must be a time-out and not an empty reply: the connection is held while the
        // forward is pending, not closed.
        ASSERT_EQ(roundTrip(local, QByteArray(), 100), QByteArrayLiteral("<timed out>"));
        const int waiting = connectTo(local);
        ASSERT_GE(waiting, 0);
        for (int i = 0; i < 3; ++i)
            connectAndReset(local);
        // Gives the tunnel time to deal with the resets, so that their one-off cost falls outside
        // the measurement.
        QThread::msleep(300);
        EXPECT_LT(cpuSecondsWhileSleeping(1000), 0.3) << "waiting for the forward";

        // The forward that never opens ends at its deadline, with a reason.
        const auto started = Clock::now();
        EXPECT_TRUE(closedWithoutData(waiting, 10000));
        // Twice the 4000 ms allowed for opening the forward, which leaves room for a slow machine
        // but still fails if the deadline is not kept.
        EXPECT_LT(msSince(started), 8000);
        ::close(waiting);
        EXPECT_TRUE(tunnel.LastFailureText().contains(QStringLiteral("niet binnen")))
            << tunnel.LastFailureText().toStdString();
        tunnel.StopListening();
        tunnel.Shutdown(1000);
        for (const int fd : fillers)
            ::close(fd);
        ::close(full);
    }
}

TEST(SshTunnel, KnownHostsInAFolderWithPercentSignsIsWrittenWholeAndPrivate)
{
    TestDir parent;
    // libssh expands percent codes in the file paths it is given, so a name with a code, an
    // unknown code and a double percent sign goes wrong unless each sign is escaped.
    const QString folder = parent.path() + QStringLiteral("/kovra %d %z %%");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/known_hosts");
    // A line of another host stays as it was, its CR LF included.
    const QByteArray other = "andere.school ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBogus\r\n";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(other);
    }
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EchoServer echo;
    SshTunnel tunnel(folder);
    TunnelSetup setup = configure(envSshPort(), echo.port());
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("procent")), QByteArrayLiteral("procent"))
        << tunnel.LastFailureText().toStdString();
    const QByteArray bytes = readBytes(path);
    // Compares bytes, so neither the order nor the CR LF of the existing line may change.
    EXPECT_TRUE(bytes.startsWith(other)) << bytes.toStdString();
    // The leading line feed shows that the new entry starts on a line of its own.
    EXPECT_TRUE(bytes.contains("\n[127.0.0.1]:" + QByteArray::number(envSshPort()) + " "))
        << bytes.toStdString();
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The file began as 0644, so 0600 shows that writing the entry also tightened an existing
    // file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SshTunnelKnownHosts, DamagedLinesForThisHostAreNeverTakenForFirstUse)
{
    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    // Takes over the key before raw is used again for the second one. Each key is freed by
    // libssh's own function.
    std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> key(raw, ssh_key_free);
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> otherKey(raw, ssh_key_free);
    // libssh allocates the text, so it is copied and then given back with the matching free
    // function. If the export fails, text stays null and the result is empty.
    auto base64 = [](ssh_key k) {
        char *text = nullptr;
        ssh_pki_export_pubkey_base64(k, &text);
        const QByteArray result(text);
        ssh_string_free_char(text);
        return result;
    };
    const QByteArray host = "[school.test]:2222";
    const QByteArray good = host + " ssh-ed25519 " + base64(key.get());
    QByteArray flipped = good;
    // Changes one character near the end to A, or to B if it was A already, so the result always
    // differs. The length stays the same.
    flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == 'A' ? 'B' : 'A';
    const QByteArray other = host + " ssh-ed25519 " + base64(otherKey.get());
    using V = KnownHostsCheck::Verdict;
    struct Row {
        const char *name;
        QByteArray file;
        V verdict;
    };
    // Unknown, which allows acceptance on first use, is kept for files without a line for this
    // host. A line that names the host but does not match gives Changed, however damaged it is. A
    // good line wins over a damaged one beside it, and the order mark and CR LF do not count as
    // damage.
    const std::vector<Row> rows = {
        { "empty file", "", V::Unknown },
        { "the key", good + "\n", V::Known },
        { "CR LF line end", "# kopie\r\n" + good + "\r\n", V::Known },
        { "byte-order mark", "\xEF\xBB\xBF" + good + "\n", V::Known },
        { "no line end", good, V::Known },
        { "another key", other + "\n", V::Changed },
        { "cut short", good.left(good.size() - 20) + "\n", V::Changed },
        { "key type only", host + " ssh-ed25519\n", V::Changed },
        { "unknown key type", host + " ssh-foo " + base64(key.get()) + "\n", V::Changed },
        { "one character flipped", flipped + "\n", V::Changed },
        { "damaged line of another host", "[andere]:2222 ssh-ed25519 AAAA\n", V::Unknown },
        { "damaged line beside the good one", "[school.test]:2222 ssh-ed25519 AAAA\n" + good,
            V::Known },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const KnownHostsCheck check = CheckKnownHosts(row.file, host.toStdString(), key.get());
        EXPECT_EQ(check.verdict, row.verdict);
    }
    const KnownHostsCheck changed = CheckKnownHosts(other, host.toStdString(), key.get());
    // The fingerprint reported is that of the recorded key, not of the key the server offered, so
    // the user can compare the two.
    EXPECT_EQ(changed.recordedFingerprint, SshKeyFingerprint(otherKey.get()));

    // The last line has no line end, so one is put in before the entry; the CR LF further up is
    // left alone. In the next case the entry itself lacks its line end and gets one.
    EXPECT_EQ(KnownHostsWithEntry("a\r\nb", "c\n"), QByteArray("a\r\nb\nc\n"));
    EXPECT_EQ(KnownHostsWithEntry("", "c"), QByteArray("c\n"));
    // Each percent sign is doubled, so four come out of two, and expansion afterwards gives back
    // the original path.
    EXPECT_EQ(EscapeSshPath("/a%d/b%%"), std::string("/a%%d/b%%%%"));
}

TEST(SshTunnel, ADroppedSessionLogsInAgainOnTheNextConnection)
{
    TestDir data;
    EchoServer echo;
    SshdInstance sshd;
    ASSERT_GT(sshd.port(), 0);
    SshTunnel tunnel(data.path());
    TunnelSetup setup = configure(sshd.port(), echo.port());
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    const int held = connectTo(local);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(sendAll(held, QByteArrayLiteral("eerst")));
    // The connect succeeds before the login and the forward are done. The target's accept is the
    // sign that the whole path is up.
    ASSERT_TRUE(waitUntil([&] { return echo.accepted() == 1; }, 20000));
    EXPECT_TRUE(tunnel.SessionUp());

    // The server's process for this login ends (a restart, a lost network).
    sshd.killSessions();
    QByteArray got;
    // What matters is that the connection ends; got may well hold the echo of the first bytes.
    EXPECT_TRUE(readToEnd(held, got, 20000)) << "the connection of the dropped session must end";
    ::close(held);
    // The program tells the user the school is gone by this, not by a stale failure text.
    EXPECT_TRUE(waitUntil([&] { return !tunnel.SessionUp(); }, 5000));
    EXPECT_FALSE(tunnel.LineWentSilent()) << "an ended server process is no silent line";

    // No new start is needed: this connection itself brings about the second login.
    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("weer terug")), QByteArrayLiteral("weer terug"))
        << tunnel.LastFailureText().toStdString();
    EXPECT_TRUE(tunnel.SessionUp());
    // The server may log the password login under either method, so both are counted. Two in all:
    // the first login and the one after the drop.
    EXPECT_EQ(sshd.log().count("Accepted password for rdpuser")
            + sshd.log().count("Accepted keyboard-interactive/pam for rdpuser"),
        2)
        << sshd.log().toStdString();
}

// What the takeover decides a session's end by: the number of the tunnel's
// SSH session and when the line last answered, against both kinds of server.
class SshTunnelSessionFacts : public ::testing::TestWithParam<SshdInstance::Kind> { };

TEST_P(SshTunnelSessionFacts, ADroppedSessionHasANewNumberAndAWorkingLineAnswersWithinSeconds)
{
    EchoTunnelVia t(GetParam());
    ASSERT_TRUE(t.start());
    SshdInstance &server = t.server;
    EchoServer &echo = t.echo;
    SshTunnel &tunnel = t.tunnel;
    const int local = t.local;
    // Zero stands for no session, so real sessions are numbered from 1.
    EXPECT_EQ(tunnel.SessionNumber(), 0u) << "no session before the first connection";
    const int held = connectTo(local);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(sendAll(held, QByteArrayLiteral("eerst")));
    ASSERT_TRUE(waitUntil([&] { return echo.accepted() == 1; }, 20000));
    EXPECT_EQ(tunnel.SessionNumber(), 1u);
    // A working line: past the login's own moment, the school's data coming
    // in is its answer at once, and it stays known while the session is quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("tussendoor")), QByteArrayLiteral("tussendoor"));
    EXPECT_LT(tunnel.LineAnsweredMsAgo(), 1000) << "the echo just came in over the line";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // At most 1000 from the check above plus 2500 of quiet makes 3500, which leaves 500 for
    // delays.
    EXPECT_LT(tunnel.LineAnsweredMsAgo(), 4000);

    server.killSessions();
    QByteArray got;
    EXPECT_TRUE(readToEnd(held, got, 20000)) << "the connection of the dropped session must end";
    ::close(held);
    EXPECT_TRUE(waitUntil([&] { return tunnel.SessionNumber() == 0; }, 5000));

    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("weer terug")), QByteArrayLiteral("weer terug"))
        << tunnel.LastFailureText().toStdString();
    // The numbering goes on after a drop instead of starting again at 1, so whoever remembered the
    // first number can tell that the session is another one.
    EXPECT_EQ(tunnel.SessionNumber(), 2u) << "another session than the client started on";
    EXPECT_LT(tunnel.LineAnsweredMsAgo(), 5000);
}

// Runs the test once for each kind of server that bothServers gives, so both must show the same
// session numbers and line times.
INSTANTIATE_TEST_SUITE_P(Servers, SshTunnelSessionFacts, bothServers(), serverName);

TEST(SshTunnel, CarriesOnlyTheConnectionsItIsAllowedAndCountsThem)
{
    EchoTunnel t;
    ASSERT_TRUE(t.listening);
    EXPECT_EQ(roundTrip(t.local, QByteArrayLiteral("vrij")), QByteArrayLiteral("vrij"));
    EXPECT_EQ(t.tunnel.ConnectionsCarried(), 1u);

    // One more login may go out: the next connection is carried, the one after is not.
    t.tunnel.AllowConnections(1);
    // The allowance counts from the call: the connection carried before it does not use it up.
    EXPECT_EQ(roundTrip(t.local, QByteArrayLiteral("een")), QByteArrayLiteral("een"));
    // The listener stays open when the allowance is spent, so the connect succeeds and the refusal
    // shows as a close without data.
    const int refused = connectTo(t.local);
    ASSERT_GE(refused, 0);
    (void)sendAll(refused, QByteArrayLiteral("twee"));
    QByteArray got;
    EXPECT_TRUE(readToEnd(refused, got, 10000)) << "closed at once";
    ::close(refused);
    EXPECT_TRUE(got.isEmpty()) << got.toStdString();
    // A refused connection is not counted as carried.
    EXPECT_EQ(t.tunnel.ConnectionsCarried(), 2u);
    EXPECT_EQ(t.echo.accepted(), 2) << "nothing reached the target";

    // Any number again, as after every start.
    t.tunnel.AllowConnections(-1);
    // A negative allowance lifts the limit, while the count goes on from 2 to 3.
    EXPECT_EQ(roundTrip(t.local, QByteArrayLiteral("drie")), QByteArrayLiteral("drie"));
    EXPECT_EQ(t.tunnel.ConnectionsCarried(), 3u);
}

TEST(SshTunnel, AThreadThatCannotStartIsATunnelFailure)
{
    TestDir data;
    SshTunnelServices services;
    // Throws what the std::thread constructor throws when the system has no thread to give. The
    // return type is written out because the body returns nothing to deduce it from.
    services.startThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    SshTunnel tunnel(data.path(), {}, services);
    TunnelSetup setup = configure(envSshPort(), 9);
    const int local = freePort();
    EXPECT_FALSE(setup.start(tunnel, local).ok());
    EXPECT_FALSE(tunnel.IsListening());
    // The exception must not leave the start: it becomes a failed result with a text that says the
    // tunnel cannot be started.
    EXPECT_TRUE(tunnel.LastFailureText().startsWith(QStringLiteral("Kan de tunnel niet starten")))
        << tunnel.LastFailureText().toStdString();
    EXPECT_EQ(connectTo(local), -1) << "the listener must be closed again";
    // Stopping and shutting down must also succeed when no thread ever ran, so callers need no
    // special case after a failed start.
    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
}
